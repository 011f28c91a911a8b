#include "internal/base/http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

#include "internal/base/format.h"
#include "internal/base/ip.h"

namespace orvane::base {

const Error ErrBadURL = Error::New("http: bad request address");

namespace {

// The request error keeps its parts as causes behind a private mark, so
// AsRequestError can take them apart again wherever the error travels.
const Error kRequestMark = Error::New("http: request error");

Error MakeRequestError(const std::string& op, const std::string& url, const Error& cause,
                       const Error& extra = Error()) {
  std::vector<Error> causes = {kRequestMark, Error::New(op), Error::New(url), cause};
  if (extra) causes.push_back(extra);
  return Error::Wrap(Format("%s %q: %v", op, url, cause), std::move(causes));
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "POST" -> "Post", as the request errors name the operation.
std::string OpName(std::string_view method) {
  std::string op;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    op += static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(c))
                                   : std::tolower(static_cast<unsigned char>(c)));
  }
  return op;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool LoopbackHost(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (EqualFold(host, "localhost")) return true;
  auto ip = ParseIP(host);
  return ip && ip->IsLoopback();
}

struct Transfer {
  HttpResponse resp;
  int64_t max_body = 0;
  bool cut = false;
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->max_body > 0) {
    auto room = static_cast<size_t>(t->max_body) - t->resp.Body.size();
    if (len > room) {
      t->resp.Body.append(data, room);
      t->cut = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  t->resp.Body.append(data, len);
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->resp.Headers.clear();  // a new reply (after 100 Continue) starts
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->resp.Headers.emplace_back(std::string(name), std::string(value));
  }
  return len;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

std::optional<RequestError> AsRequestError(const Error& err) {
  if (!err) return std::nullopt;
  const auto& c = err.Causes();
  if (c.size() >= 4 && c[0].SameAs(kRequestMark)) return RequestError{c[1].Text(), c[2].Text(), c[3]};
  for (const auto& cause : c) {
    if (auto r = AsRequestError(cause)) return r;
  }
  return std::nullopt;
}

HttpClient::HttpClient() : HttpClient(Options{}) {}
HttpClient::HttpClient(Options opts) : opts_(std::move(opts)) { GlobalInit(); }
HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::Do(const Context& ctx, const HttpRequest& req) const {
  const std::string op = OpName(req.Method);

  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return Fail(MakeRequestError("parse", req.URL, Error::New("out of memory"), ErrBadURL));
  if (CURLUcode uc = curl_url_set(url.get(), CURLUPART_URL, req.URL.c_str(), 0); uc != CURLUE_OK) {
    return Fail(MakeRequestError("parse", req.URL, Error::New(curl_url_strerror(uc)), ErrBadURL));
  }
  char* scheme = nullptr;
  char* host = nullptr;
  std::string scheme_s, host_s;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) scheme_s = scheme;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) host_s = host;
  curl_free(scheme);
  curl_free(host);
  if (scheme_s != "http" && scheme_s != "https") {
    return Fail(MakeRequestError(op, req.URL, Error::New(Format("unsupported protocol scheme %q", scheme_s))));
  }
  if (Error e = ctx.Err()) return Fail(MakeRequestError(op, req.URL, e));

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return Fail(MakeRequestError(op, req.URL, Error::New("out of memory")));
  CURL* e = easy.get();

  Transfer t;
  t.max_body = req.MaxBody;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_CURLU, url.get());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!opts_.CAFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, opts_.CAFile.c_str());
  if (!opts_.UserAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, opts_.UserAgent.c_str());
  if (LoopbackHost(host_s)) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.ConnectTimeout.count() / 1000000));
  if (req.Timeout.count() > 0) {
    long ms = static_cast<long>(std::max<int64_t>(1, req.Timeout.count() / 1000000));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms);
  }
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);

  if (req.Method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.Method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (req.Method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.Body.data());
  }

  curl_slist* raw_list = nullptr;
  for (const auto& [k, v] : req.Headers) {
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    raw_list = curl_slist_append(raw_list, line.c_str());
  }
  // A body is sent at once, without waiting for "100 Continue".
  raw_list = curl_slist_append(raw_list, "Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> list(raw_list);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());

  curl_multi_add_handle(multi.get(), e);
  CURLcode result = CURLE_OK;
  bool ended = false;  // the context ended the transfer
  {
    CURLM* m = multi.get();
    // Wakes the wait below as soon as the context ends.
    Context::Registration reg = ctx.OnDone([m] { curl_multi_wakeup(m); });
    int running = 1;
    while (true) {
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
          if (msg->msg == CURLMSG_DONE) result = msg->data.result;
        }
        break;
      }
      if (ctx.Done()) {
        ended = true;
        break;
      }
      curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    }
  }
  curl_multi_remove_handle(multi.get(), e);

  if (ended) return Fail(MakeRequestError(op, req.URL, ctx.Err()));
  if (result == CURLE_WRITE_ERROR && t.cut) {
    t.resp.Truncated = true;
    result = CURLE_OK;
  }
  if (result != CURLE_OK) {
    std::string why = errbuf[0] ? errbuf : curl_easy_strerror(result);
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    return Fail(MakeRequestError(op, req.URL, Error::New(why)));
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  t.resp.Status = static_cast<int>(status);
  return std::move(t.resp);
}

std::shared_ptr<const HttpClient> DefaultHttpClient() {
  static const std::shared_ptr<const HttpClient> client = std::make_shared<HttpClient>();
  return client;
}

}  // namespace orvane::base
