/*
 * Turns UPS queries and orders into Megatec requests and sends them through ask. Queries hand the
 * raw reply to the matching parser, while orders report only whether the exchange worked. Orders
 * with arguments are encoded first, and a value out of range returns before the link is touched.
 * Read chains the three queries and builds a Snapshot from their results.
 */
#include "internal/ups/client.h"

#include "internal/base/format.h"

namespace orvane::ups {

using base::Errorf;
using base::Fail;

const base::Error ErrEmpty = base::Error::New("ups: the UPS interface is still warming up (empty reading)");

base::Result<std::string> Client::ask(megatec::Request r) {
  // A default-constructed Client has no transport; this turns an exchange on it into an error
  // instead of a null dereference.
  if (!T) return Fail(base::Error::New("ups: no link to the UPS"));
  return T->Query(r.Index, r.Length);
}

base::Result<megatec::Status> Client::Status() {
  auto reply = ask(megatec::StatusRequest);
  if (!reply) return Fail(reply.error());
  return megatec::ParseStatus(*reply);
}

base::Result<megatec::Rating> Client::Rating() {
  auto reply = ask(megatec::RatingRequest);
  if (!reply) return Fail(reply.error());
  return megatec::ParseRating(*reply);
}

base::Result<megatec::Info> Client::Info() {
  auto reply = ask(megatec::InfoRequest);
  if (!reply) return Fail(reply.error());
  return megatec::ParseInfo(*reply);
}

base::Error Client::ToggleBeeper() {
  auto reply = ask(megatec::BeeperToggleRequest);
  return reply ? base::Error() : reply.error();
}

base::Error Client::Test10s() {
  auto reply = ask(megatec::Test10sRequest);
  return reply ? base::Error() : reply.error();
}

base::Error Client::TestMinutes(int64_t minutes) {
  auto req = megatec::TestMinutes(minutes);
  if (!req) return req.error();
  auto reply = ask(*req);
  return reply ? base::Error() : reply.error();
}

base::Error Client::CancelTest() {
  auto reply = ask(megatec::CancelTestRequest);
  return reply ? base::Error() : reply.error();
}

base::Error Client::CutOutput(int64_t delay, int64_t restore) {
  // Restore 0 selects the plain shutdown, since the encoder with a restore time refuses values
  // outside 1..9999.
  auto req = restore == 0 ? megatec::Shutdown(delay) : megatec::ShutdownRestore(delay, restore);
  if (!req) return req.error();
  auto reply = ask(*req);
  // The UPS took the order even when its answer did not fit the length.
  if (!reply && !base::Is(reply.error(), transport::ErrShort)) return reply.error();
  return {};
}

base::Result<Snapshot> Client::Read(base::Time t) {
  auto s = Status();
  if (!s) return Fail(Errorf("status: %w", s.error()));
  // Checked before the next request, so a UPS that is still warming up gets one request instead of
  // three.
  if (s->Blank()) return Fail(ErrEmpty);
  auto r = Rating();
  if (!r) return Fail(Errorf("rating: %w", r.error()));
  if (r->Blank()) return Fail(ErrEmpty);
  auto i = Info();
  if (!i) return Fail(Errorf("info: %w", i.error()));
  return NewSnapshot(t, *s, *r, *i);
}

}  // namespace orvane::ups
