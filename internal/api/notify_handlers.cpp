// The dashboard's side of notifications: the channels' status, test
// messages, and bot pairing from its start to the greeting of the new chat.
#include <algorithm>
#include <string>

#include "internal/api/reply.h"
#include "internal/api/server_impl.h"
#include "internal/base/crypto.h"
#include "internal/base/format.h"
#include "internal/notify/bounds.h"
#include "internal/notify/notifier.h"

namespace orvane::api {

namespace {

// A notifier failure: 409 for a channel that is not set up, else 502, with
// the classified code, and for mail the dialogue's step and the server's
// reply there, so that the page can say what to check.
void failNotify(ResponseWriter& w, const notify::Error& err) {
  // An error without a code counts as a network failure, so the error field is not left empty.
  std::string code = err.Code.empty() ? std::string(notify::CodeNetwork) : err.Code;
  base::JsonWriter doc;
  doc.Object().Field("error", code);
  if (!err.Step.empty()) doc.Field("step", err.Step);
  if (!err.Reply.empty()) doc.Field("reply", err.Reply);
  doc.End();
  writeJSON(w, code == notify::CodeNotReady ? 409 : 502, doc);
}

// A uniformly drawn six-digit code, leading zeros kept.
base::Result<std::string> pairCode() {
  // A draw is refused 967296 times in 2^32, about once in 4440, so sixteen refusals in a row
  // hardly happen by chance.
  for (int i = 0; i < 16; ++i) {
    auto b = base::RandomBytes(4);
    if (!b) return base::Fail(b.error());
    uint32_t v = 0;
    for (unsigned char c : *b) v = (v << 8) | c;
    // Values past the last whole million would favour the low codes.
    if (v >= 4294000000u) continue;
    // For example, 4000000042 leaves 42, shown as 000042.
    return base::Format("%06d", static_cast<int64_t>(v % 1000000));
  }
  return base::Fail(base::Error::New("dashboard: no pairing code could be drawn"));
}

}  // namespace

void Server::Impl::handleNotifyStatus(ResponseWriter& w, Request& r) {
  notify::Notifier* n = opt_.Notifier;
  if (n == nullptr) {
    fail(w, 404, "not_found");
    return;
  }
  // The answer holds the live pairing code, and a chat that sends it becomes a recipient, so
  // callers below the full level get none of it.
  if (levelOf(r) < kFull) {
    fail(w, 403, "view_only");
    return;
  }
  auto status = n->Status();
  Pairing p = pairing_.Current();
  base::JsonWriter doc;
  doc.Object();
  for (size_t i = 0; i < notify::Channels.size(); ++i) {
    doc.Key(notify::Channels[i]);
    status[i].WriteJson(doc);
  }
  doc.Key("pairing");
  p.WriteJson(doc);
  doc.End();
  writeJSON(w, 200, doc);
}

void Server::Impl::handleNotifyTest(ResponseWriter& w, Request& r) {
  std::optional<std::string> channel;
  if (!readJSON(w, r, {{"channel", &channel}})) return;
  notify::Notifier* n = opt_.Notifier;
  // A missing channel becomes the empty name, which is no known channel, so it ends in 404 like a
  // misspelt one.
  std::string name = channel.value_or("");
  if (n == nullptr || std::find(notify::Channels.begin(), notify::Channels.end(), name) == notify::Channels.end()) {
    fail(w, 404, "not_found");
    return;
  }
  auto [ctx, cancel] = base::WithTimeout(r.Ctx, std::chrono::seconds(45));
  notify::Error err = n->Test(ctx, name);
  cancel();
  if (err) {
    failNotify(w, err);
    return;
  }
  base::JsonWriter doc;
  doc.Object().Field("ok", true).End();
  writeJSON(w, 200, doc);
}

void Server::Impl::handlePair(ResponseWriter& w, Request& r, const std::string& channel) {
  notify::Notifier* n = opt_.Notifier;
  if (n == nullptr) {
    fail(w, 404, "not_found");
    return;
  }
  std::string bot;
  {
    // The bot's name is asked for before a round begins, so a bad token is reported here and a
    // pairing already waiting goes on undisturbed.
    auto [ctx, cancel] = base::WithTimeout(r.Ctx, std::chrono::seconds(20));
    auto name = n->BotName(ctx, channel);
    cancel();
    if (!name) {
      failNotify(w, name.error());
      return;
    }
    bot = *name;
  }
  auto code = pairCode();
  if (!code) {
    fail(w, 500, "internal");
    return;
  }

  BotPairing::Round round = pairing_.Begin(channel, *code, bot, now_->Now());
  // The wait outlives this request, so it runs as a task with its own copies; the page follows it
  // through the status route.
  tasks_.Spawn([this, round, channel, code = *code] { awaitPair(round, channel, code); });
  base::JsonWriter doc;
  round.Shown.WriteJson(doc);
  writeJSON(w, 200, doc);
}

// Waits for the chat that sends the code, stores it as a recipient, records the outcome and only
// then greets it. Each way out cancels the round's context, since BotPairing::End merely forgets
// the cancel function.
void Server::Impl::awaitPair(const BotPairing::Round& round, const std::string& channel, const std::string& code) {
  notify::Notifier* n = opt_.Notifier;
  const base::CancelFunc& cancel = round.End;
  // The server going away ends the wait too.
  auto stopping = tasks_.Stopping().OnDone([cancel] { cancel(); });
  auto got = n->Pair(round.Ctx, channel, code);
  auto failed = [&](std::string error) {
    Pairing p;
    p.State = "failed";
    p.Channel = channel;
    p.Error = std::move(error);
    return p;
  };
  if (!got) {
    pairing_.End(round.Number, failed(got.error().Code.empty() ? std::string(notify::CodeNetwork) : got.error().Code));
    cancel();
    return;
  }
  const notify::Recipient added = *got;
  // A pairing called off or begun anew meanwhile stores nothing.
  constexpr char kStale[] = "stale";
  auto edit = [&](Stored& draft) -> std::string {
    // Checked inside the update and not before it, so that the check comes as close to the save as
    // it can.
    if (pairing_.Stale(round.Number)) return kStale;
    notify::BotSettings* b = draft.Settings.Notify.Bot(channel);
    auto same = std::find_if(b->Recipients.begin(), b->Recipients.end(),
                             [&](const notify::Recipient& x) { return x.ID == added.ID; });
    // A chat already listed is replaced, not added, so it can pair again even when the list is
    // full.
    if (same != b->Recipients.end()) {
      *same = added;
    } else if (b->Recipients.size() >= notify::bounds::kMaxRecipients) {
      return "full";
    } else {
      b->Recipients.push_back(added);
    }
    b->Enabled = true;
    return "";
  };
  SettingsStore::Outcome out = settings_.Update(edit);
  // No outcome is recorded here: whatever made the round stale has already put its own state in
  // place.
  if (out.Refused == kStale) {
    cancel();
    return;
  }
  if (!out.Done()) {
    if (out.Err) log(base::Format("dashboard: saving settings: %v", out.Err));
    pairing_.End(round.Number, failed(out.Err ? "storage" : out.Refused));
    cancel();
    return;
  }
  Pairing done;
  done.State = "done";
  done.Channel = channel;
  done.Name = added.Name;
  pairing_.End(round.Number, std::move(done));

  // The greeting gets its own 20 seconds, as the round's wait may be nearly used up. The pairing
  // is done by now, so a failure is only logged.
  auto [greet, end] = base::WithTimeout(tasks_.Stopping(), std::chrono::seconds(20));
  if (auto err = n->Greet(greet, channel, added)) {
    log(base::Format("dashboard: greeting the new %s recipient: %v", channel, err.Text()));
  }
  end();
  cancel();
}

}  // namespace orvane::api
