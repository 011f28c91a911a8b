/*
 * Claims a free .local name on the local network by multicast probes, then answers address queries
 * for it until the context ends. Run starts one reader thread per link, and these threads feed
 * datagrams to Handle while Claim sends the probes. The two sides meet in trying_ and taken_ under
 * mu_: Handle marks the candidate as taken, and Claim looks at the mark after its waits. Queries
 * go unanswered until Claim sets name_.
 */
#include "internal/mdns/responder.h"

#include <thread>

#include "internal/mdns/mdns.h"
#include "internal/mdns/wire.h"

namespace orvane::mdns {

std::string IPText(const std::string& ip) {
  if (ip.size() != 4) return "";
  return base::Format("%d.%d.%d.%d", static_cast<unsigned char>(ip[0]), static_cast<unsigned char>(ip[1]),
                      static_cast<unsigned char>(ip[2]), static_cast<unsigned char>(ip[3]));
}

// The group address contains NUL bytes, so its length is given explicitly. The clock is kept by
// reference and must outlive the Responder.
Responder::Responder(std::string base, std::vector<Link> links, base::LogFunc log, const base::Clock& clock,
                     base::Duration probeWait)
    : base_(std::move(base)),
      links_(std::move(links)),
      log_(std::move(log)),
      clock_(clock),
      probeWait_(probeWait),
      group_{std::string("\xe0\x00\x00\xfb", 4), 5353} {}

void Responder::SendAll(const std::string& data) {
  for (auto& l : links_) l.conn->Send(data, group_);
}

// Tries base.local, then base-2.local up to base-9.local; an empty result means cancelled or all
// nine taken. Handle compares names exactly with lower-cased ones, so base must be lower case.
std::string Responder::Claim(const base::Context& ctx) {
  for (int n = 1; n <= 9; ++n) {
    std::string candidate = n == 1 ? base_ + ".local" : base::Format("%s-%d.local", base_, n);
    {
      // Set before the first probe goes out, so that a quick reply finds its candidate.
      base::MutexLock lock(mu_);
      trying_ = candidate;
      taken_ = false;
    }
    for (int probe = 0; probe < 2; ++probe) {
      SendAll(ProbeMessage(candidate));
      if (ctx.WaitFor(probeWait_)) return "";
    }
    {
      // Test and claim share one lock, so no conflict can slip in between them.
      base::MutexLock lock(mu_);
      if (!taken_) {
        name_ = candidate;
        return candidate;
      }
    }
    base::Logf(log_, "mdns: %s is already in use on this network", candidate);
  }
  return "";
}

void Responder::Run(const base::Context& ctx, const std::function<void(const std::string&)>& onName) {
  std::vector<std::jthread> readers;
  // Reading starts before Claim, which would otherwise hear no reply to its probes.
  for (size_t i = 0; i < links_.size(); ++i) {
    readers.emplace_back([this, i] {
      std::string data;
      Addr from;
      while (links_[i].conn->Receive(data, from)) Handle(i, data, from);
    });
  }
  // Closing the sockets ends the blocked Receive calls; without it the joins below would not
  // return.
  auto closer = ctx.OnDone([this] {
    for (auto& l : links_) l.conn->Close();
  });
  std::string name = Claim(ctx);
  if (!name.empty()) {
    base::Logf(log_, "mdns: answering for %s", name);
    if (onName) onName(name);
    for (int pass = 0; pass < 2 && !ctx.Done(); ++pass) {
      for (auto& l : links_) l.conn->Send(AnswerMessage(name, l.ip, true, false), group_);
      ctx.WaitFor(probeWait_);
    }
  }
  ctx.Wait();
  for (auto& r : readers) r.join();
  if (!name.empty() && onName) onName("");
}

std::string Responder::AddressFor(size_t link, const Addr& from) const {
  if (from.ip.size() == 4) {
    for (const auto& l : links_) {
      bool inside = true;
      for (int i = 0; i < 4; ++i) inside = inside && ((from.ip[i] ^ l.ip[i]) & l.mask[i]) == 0;
      if (inside) return l.ip;
    }
  }
  return links_[link].ip;
}

void Responder::Note(const Addr& from, const std::string& name, const std::string& ip, bool direct) {
  if (from.ip.size() != 4) return;
  const std::string who = IPText(from.ip);
  base::Time now = clock_.Now();
  {
    base::MutexLock lock(mu_);
    if (told_.size() > 256) told_.clear();
    auto it = told_.find(who);
    // Returning here keeps the old time, so a steady asker is logged again once 600 seconds have
    // passed.
    if (it != told_.end() && now.Sub(it->second) < base::seconds(600)) return;
    told_[who] = now;
  }
  base::Logf(log_, "mdns: told %s that %s is %s (%s)", who, name, IPText(ip),
             direct ? "straight to it" : "to the whole network");
}

void Responder::Handle(size_t link, std::string_view data, const Addr& from) {
  auto msg = Parse(data);
  if (!msg) return;
  std::string name, trying;
  {
    base::MutexLock lock(mu_);
    name = name_;
    trying = trying_;
  }
  if (msg->response) {
    for (const auto& r : msg->answers) {
      if (r.rtype != kTypeA || r.data.size() != 4 || r.name != trying) continue;
      bool ours = false;
      for (const auto& l : links_) ours = ours || l.ip == r.data;
      if (!ours) {
        base::MutexLock lock(mu_);
        // trying_ may have moved on since the copy above, and a reply about the old candidate must
        // not mark the new one.
        if (trying_ == trying) taken_ = true;
      }
    }
    return;
  }
  if (name.empty()) return;
  const std::string ip = AddressFor(link, from);
  const bool legacy = from.port != 5353;
  bool wantA = false, wantNsec = false, unicast = false;
  for (const auto& q : msg->questions) {
    if (q.name != name || (q.qclass & 0x7FFF) != 1) continue;
    if (legacy) {
      links_[link].conn->Send(LegacyReply(msg->id, q, name, ip), from);
      continue;
    }
    if (q.qtype == kTypeA || q.qtype == kTypeAny) {
      wantA = true;
    } else {
      wantNsec = true;
    }
    // One matching question with the top class bit set sends the whole combined answer to the
    // asker alone.
    unicast = unicast || (q.qclass & 0x8000) != 0;
  }
  if (legacy || (!wantA && !wantNsec)) return;
  links_[link].conn->Send(AnswerMessage(name, ip, wantA, wantNsec), unicast ? from : group_);
  Note(from, name, ip, unicast);
}

void Serve(const base::Context& ctx, const std::string& base, const std::function<void(const std::string&)>& onName,
           const base::LogFunc& log) {
  auto links = OpenLinks(log);
  if (links.empty()) {
    base::Logf(log,
               "mdns: no local network to answer for %s.local on: no network interface that is up has a private "
               "IPv4 address it could listen on",
               base);
    return;
  }
  Responder r(base, std::move(links), log, base::SystemClock(), base::milliseconds(400));
  r.Run(ctx, onName);
}

}  // namespace orvane::mdns
