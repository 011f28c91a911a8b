// The dashboard's settings as stored: config.json and secrets.json, the
// copy the server answers from, its version, and the one way they change.
//
// Every writer (the settings form, the reset and the import, a finished bot
// pairing, the removal of a paired phone, the relay client's phones and
// signed list) goes through Update, which keeps them in one order and never
// holds the settings lock while a file is written: the server's I/O thread
// takes that lock for every state answer, so a slow disk must not stall it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "internal/base/error.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/mutex.h"
#include "internal/config/config.h"
#include "internal/secret/secret.h"

namespace orvane::api {

// The settings with the secrets that belong to them, as one pair.
struct Stored {
  config::Config Settings;  // always sanitized once stored
  secret::Secrets Secrets;
  friend bool operator==(const Stored&, const Stored&) = default;
};

// "there is nowhere to keep a secret": a change of a secret without a
// secret store.
extern const base::Error ErrNoVault;

class SettingsStore {
 public:
  struct Files {
    std::string Dir;                 // config.json's folder
    secret::Store* Vault = nullptr;  // secrets.json; absent: a changed secret cannot be kept
    base::FileWriter Write;          // every rewrite of either file; absent: base::WriteFileAtomic
    base::LogFunc Log;               // absent: nothing is logged
  };

  // bad names the kept copy of a config.json that start-up could not use
  // (empty: none); it stays named until a change is stored.
  SettingsStore(Files files, Stored initial, std::string bad = "");
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // Copies, each taken under the lock.
  config::Config Settings() const;
  secret::Secrets Secrets() const;
  Stored Both() const;
  // Moves with every change published (and every Replace).
  uint64_t Version() const;
  // The settings with their version and the kept file's name, from one
  // moment.
  struct Versioned {
    config::Config Settings;
    uint64_t Version = 0;
    std::string Bad;  // the kept unusable config.json; empty: none
  };
  Versioned SettingsAndVersion() const;

  // The result of an Update: either refused (nothing stored, Refused names
  // the member), failed (a file could not be written, nothing stored and
  // nothing published), or done.
  struct Outcome {
    std::string Refused;
    base::Error Err;
    Stored Before;  // as it was when the change began
    Stored After;   // as stored now; Before when nothing was stored
    bool Done() const { return Refused.empty() && !Err; }
  };
  // Changes the draft (a copy of what is stored) and gives the word of a
  // refused member, or empty to store it.
  using Change = std::function<std::string(Stored& draft)>;
  // Runs after a change is published, still in the order of the updates.
  using HandOver = std::function<void(const Stored& before, const Stored& after)>;

  // One change: with the order lock held throughout, copies what is stored
  // under the lock, lets change work on the copy, sanitizes it, writes
  // secrets.json (when the secrets changed) and config.json with no lock
  // held but the order lock, publishes the result under the lock (no file
  // is named as kept any more), and runs handOver. When config.json cannot
  // follow secrets.json, the previous secrets.json is put back, so that the
  // two files never disagree with the answer. Should putting it back fail
  // too, that is logged and the answer is still config.json's failure, but
  // secrets.json then holds the failed change's secrets beside the old
  // config.json: the running program keeps the old secrets, and the file
  // the new ones, until a later change of the secrets writes it again or the
  // program reads it at its next start.
  Outcome Update(const Change& change, const HandOver& handOver = {});

  // Publishes s as it is, without writing either file (for tests that set
  // the stored settings directly).
  void Replace(Stored s);

 private:
  base::Error write(const Stored& before, const Stored& after) const REQUIRES(order_);

  const Files files_;
  // Held by each Update from its copy to the end of its hand-over, and
  // never by the I/O thread.
  base::Mutex order_;
  mutable base::Mutex mu_ ACQUIRED_AFTER(order_);  // held only to copy or replace what it guards
  Stored stored_ GUARDED_BY(mu_);
  uint64_t version_ GUARDED_BY(mu_) = 0;
  std::string bad_ GUARDED_BY(mu_);
};

}  // namespace orvane::api
