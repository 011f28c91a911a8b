// The relay client over real WebSockets against the test relay on
// loopback: sign-in, the kept list, offers, and the relay's faults.
#include <gtest/gtest.h>

#include "internal/remote/client.h"
#include "internal/remote/fake_relay_test.h"
#include "tests/peers/relay.h"

namespace orvane::remote {
namespace {

using base::testing::Eventually;

TEST(WithRelay, SignInListOffersAndFaults) {
  peers::Relay relay;
  ASSERT_TRUE(relay.Start()) << relay.error();
  base::FakeClock clock(testing::T0());
  testing::FakeHost host;
  testing::FakePhone a, b;
  host.phones = {a.AsPhone(), b.AsPhone()};
  Options o;
  o.URL = relay.URL();
  o.Label = "Orvane UPS kho";
  o.Now = &clock;
  o.Factor = [] { return 1.0; };
  auto made = Client::New(std::move(o));
  ASSERT_TRUE(made) << made.error().Text();
  auto& c = *made;
  c->Attach(&host);
  host.client = c.get();
  auto key = *tunnel::NewIdentity();
  tunnel::ID device = tunnel::DeviceID(key.Public());
  auto [ctx, stop] = base::WithCancel(base::Context::Background());
  std::jthread run([&, ctx = ctx] { c->Run(ctx); });
  struct Stop {
    base::CancelFunc f;
    ~Stop() { f(); }
  } stopOnExit{stop};
  auto state = [&](const std::string& s) { return Eventually([&] { return c->Status().State == s; }); };

  c->Configure(true, key);
  ASSERT_TRUE(state("connected")) << c->Status().LastError;
  EXPECT_TRUE(relay.AgentConnected(device));
  // The relay keeps the list the agent signed at sign-in.
  ASSERT_TRUE(Eventually([&] { return !relay.KeptList(device).empty(); }));
  EXPECT_EQ(relay.KeptList(device), host.RemoteList().second);
  EXPECT_EQ(host.RemoteList().first, 1u);

  auto offer = c->NewOffer();
  ASSERT_TRUE(offer) << offer.error().Text();
  EXPECT_EQ(offer->Link.rfind(relay.URL() + "/#pair=" + device.String() + ".", 0), 0u) << offer->Link;
  EXPECT_TRUE(Eventually([&] { return relay.Offers(device) == 1; }));

  host.RemovePhone(a.id);
  c->PhonesChanged();
  ASSERT_TRUE(Eventually([&] { return relay.KeptList(device) == host.RemoteList().second; }));
  EXPECT_EQ(host.RemoteList().first, 2u);

  // A dropped link: waiting, then signed in again after the first wait.
  relay.Drop(peers::RelayEnd::kAgents);
  ASSERT_TRUE(state("waiting"));
  EXPECT_EQ(c->Status().LastError, "network");
  ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));
  clock.Advance(std::chrono::seconds(2));
  ASSERT_TRUE(state("connected"));

  // A refused sign-in.
  relay.RefuseSignIn(peers::RelayEnd::kAgents, 2);
  relay.Drop(peers::RelayEnd::kAgents);
  ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1 && c->Status().State == "waiting"; }));
  clock.Advance(std::chrono::seconds(5));  // the second entry of the table
  ASSERT_TRUE(Eventually([&] { return c->Status().LastError == "auth"; }));

  // Off: the relay sees the agent go.
  relay.RefuseSignIn(peers::RelayEnd::kAgents, 0);
  c->Configure(false, key);
  EXPECT_EQ(c->Status().State, "off");
  EXPECT_TRUE(Eventually([&] { return !relay.AgentConnected(device); }));
}

}  // namespace
}  // namespace orvane::remote
