/*
 * Feeds raw Megatec status replies through the parser and checks what a snapshot makes of them:
 * the state, the battery figures, the JSON text and the cell voltage of the moment. Starting from
 * reply text brings in the parser's handling of dashes and flag bits as well. A round trip checks
 * that written JSON reads back as an equal Snapshot, and broken or partial JSON shows which faults
 * are errors and which leave defaults.
 */
#include "internal/ups/snapshot.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane::ups {
namespace {

// An unreadable reply is recorded as a failure, but the test goes on with a zero status instead of
// reading an empty result.
megatec::Status parse(std::string_view reply) {
  auto s = megatec::ParseStatus(reply);
  EXPECT_TRUE(s.has_value()) << reply;
  return s.value_or(megatec::Status{});
}

TEST(StateTest, TurnsToItsTextAndBack) {
  struct Case {
    State state;
    const char* text;
  };
  const Case cases[] = {{State::Online, "online"},
                        {State::OnBattery, "on_battery"},
                        {State::LowBattery, "low_battery"},
                        {State::Fault, "fault"}};
  for (const auto& c : cases) {
    EXPECT_EQ(StateText(c.state), c.text);
    EXPECT_EQ(StateFromText(c.text), c.state) << c.text;
  }
  EXPECT_EQ(StateText(State::None), "");
  // State{} has the value 0, so this fails if a state with a text takes the first place from None.
  EXPECT_EQ(StateText(State{}), "");
  // Matching is exact: case, blanks and hyphens count, and "none" names nothing because None has
  // no text.
  for (const char* text : {"", "Online", "online ", "on-battery", "onbattery", "bypass", "none"}) {
    EXPECT_EQ(StateFromText(text), std::nullopt) << '"' << text << '"';
  }
}

TEST(StateOf, FaultFirstThenMains) {
  struct Case {
    std::string bits;
    State want;
  };
  // The first bit is the mains failure, the second the low battery and the fourth the failed UPS.
  // The last two rows differ in the mains and still both give Fault.
  for (const auto& c : std::vector<Case>{{"00000000", State::Online},
                                         {"01000000", State::Online},  // low battery on mains is still online
                                         {"10000000", State::OnBattery},
                                         {"11000000", State::LowBattery},
                                         {"11010000", State::Fault},
                                         {"00010000", State::Fault}}) {
    megatec::Status s = parse("(230.0 230.0 229.0 025 50.0 2.25 30.0 " + c.bits);
    EXPECT_EQ(StateOf(s), c.want) << c.bits;
  }
}

TEST(BatteryOf, Figures) {
  struct Case {
    std::string name;
    std::string reply;
    double volts, rated;
    // In member order: cell voltage, bank voltage, cells, charge percent, charge unknown, scale.
    Battery want;
  };
  // The voltage may be that of a cell, a block or the whole bank. At 36 V rated there are 18
  // cells, so 2.25 V is a cell and the bank has 40.5 V. At 24 V rated there are 12 cells, so 13.6
  // V is a block and doubles to 27.2 V, or 2.267 V per cell. With a rating of 0 the cell count
  // stays 0: 13.5 V is then kept as a bank voltage and 2.2 V as a cell voltage.
  std::vector<Case> cases = {
      {"cell of a 36-V bank on mains",
       "(230.0 230.0 229.0 025 50.0 2.25 30.0 00000000",
       2.25,
       36,
       {2.25, 40.5, 18, 100, false, 0}},
      {"block of a 24-V bank",
       "(230.0 230.0 229.0 025 50.0 13.60 30.0 00000000",
       13.6,
       24,
       {2.267, 27.2, 12, 100, false, 2}},
      {"on battery at half load",
       "(000.0 230.0 229.0 050 50.0 2.00 30.0 10000000",
       2.0,
       36,
       {2.0, 36, 18, 98, false, 0}},
      {"on battery, 25 %", "(000.0 230.0 229.0 025 50.0 1.90 30.0 10000000", 1.9, 36, {1.9, 34.2, 18, 57, false, 0}},
      {"smoothed value used, not the status's",
       "(230.0 230.0 229.0 025 50.0 2.25 30.0 00000000",
       2.1,
       36,
       {2.1, 37.8, 18, 75, false, 0}},
      {"unknown rating, bank figure",
       "(230.0 230.0 229.0 025 50.0 13.5 30.0 00000000",
       13.5,
       0,
       {0, 13.5, 0, 0, true, 0}},
      {"unknown rating, cell figure",
       "(230.0 230.0 229.0 025 50.0 2.2 30.0 00000000",
       2.2,
       0,
       {2.2, 0, 0, 100, false, 0}},
      {"battery voltage unreported", "(230.0 230.0 229.0 025 50.0 --.- 30.0 00000000", 0, 24, {0, 0, 12, 0, true, 0}},
      {"load unreported on battery",
       "(000.0 230.0 229.0 --- 50.0 2.00 30.0 10000000",
       2.0,
       36,
       {2.0, 36, 18, 0, true, 0}},
      {"load unreported on mains still estimates",
       "(230.0 230.0 229.0 --- 50.0 2.10 30.0 00000000",
       2.1,
       36,
       {2.1, 37.8, 18, 75, false, 0}},
      {"nothing fits", "(230.0 230.0 229.0 025 50.0 60.0 30.0 00000000", 60, 24, {0, 60, 0, 0, true, 0}},
      {"a test discharges: wider window",
       "(230.0 230.0 229.0 025 50.0 9.60 30.0 00000100",
       9.6,
       24,
       {1.6, 19.2, 12, 0, false, 2}},
  };
  // A test on mains estimates with the mains curve: 1.6 V is empty.
  for (const auto& c : cases) {
    Battery got = BatteryOf(parse(c.reply), c.volts, c.rated);
    // Doubles are compared exactly, which relies on BatteryOf rounding the cell voltage to 3
    // decimals and the bank voltage to 2.
    EXPECT_EQ(got, c.want) << c.name << ": cell " << got.CellVoltage << " bank " << got.BankVoltage << " cells "
                           << got.Cells << " charge " << got.ChargePercent << " unknown " << got.ChargeUnknown
                           << " scale " << got.Scale;
  }
}

// Compares the whole text, so the order of members and those left out count too. The dashes become
// an inputVoltage of 0 plus an entry in "unreported", and bits 00001001 set standbyType and
// beeperOn. The time is 22:13:20 UTC, shown seven hours ahead and so on the next day.
TEST(Snapshot, JsonInDocumentedOrder) {
  megatec::Status s = parse("(---.- 230.0 229.0 025 50.0 13.60 30.0 00001001\r");
  Snapshot snap =
      NewSnapshot(base::Time::FromUnix(1700000000, 250000000, 7 * 3600), s, {230, 4, 24, 50}, {"ORVANE", "SIM", "V1"});
  EXPECT_EQ(snap.State, State::Online);
  EXPECT_EQ(snap.Json(),
            R"({"time":"2023-11-15T05:13:20.25+07:00","state":"online","status":{"inputVoltage":0,)"
            R"("inputFaultVoltage":230,"outputVoltage":229,"loadPercent":25,"frequency":50,"batteryVoltage":13.6,)"
            R"("temperature":30,"flags":{"utilityFail":false,"batteryLow":false,"bypassActive":false,)"
            R"("upsFailed":false,"standbyType":true,"testInProgress":false,"shutdownActive":false,"beeperOn":true},)"
            R"("unreported":["inputVoltage"]},"battery":{"cellVoltage":2.267,"bankVoltage":27.2,"cells":12,)"
            R"("chargePercent":100,"scale":2},"rating":{"voltage":230,"current":4,"batteryVoltage":24,)"
            R"("frequency":50},"info":{"company":"ORVANE","model":"SIM","version":"V1"}})");

  // A zero snapshot writes no "unreported", "chargeUnknown" or "scale", yet its time is written in
  // full and must read back as zero.
  Snapshot zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Json(),
            R"({"time":"0001-01-01T00:00:00Z","state":"","status":{"inputVoltage":0,"inputFaultVoltage":0,)"
            R"("outputVoltage":0,"loadPercent":0,"frequency":0,"batteryVoltage":0,"temperature":0,"flags":)"
            R"({"utilityFail":false,"batteryLow":false,"bypassActive":false,"upsFailed":false,"standbyType":false,)"
            R"("testInProgress":false,"shutdownActive":false,"beeperOn":false}},"battery":{"cellVoltage":0,)"
            R"("bankVoltage":0,"cells":0,"chargePercent":0},"rating":{"voltage":0,"current":0,"batteryVoltage":0,)"
            R"("frequency":0},"info":{"company":"","model":"","version":""}})");
}

// The reading carries details that are easily lost: 5 nanoseconds, a negative offset, and a load
// that is unreported while on battery, which makes the charge unknown.
TEST(Snapshot, ReadsBackWhatItWrites) {
  megatec::Status s = parse("(000.0 230.0 229.0 --- 50.0 13.60 30.0 10001001\r");
  Snapshot snap = NewSnapshot(base::Time::FromUnix(1700000000, 5, -3600), s, {230, 4, 24, 50}, {"A", "B", "C"});
  auto back = SnapshotFromJson(nlohmann::json::parse(snap.Json()));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(*back, snap);
  // The offset is checked by itself, so that the local time is kept and not just the instant.
  EXPECT_EQ(back->Time.Offset(), -3600);

  auto zero = SnapshotFromJson(nlohmann::json::parse(Snapshot{}.Json()));
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(zero->IsZero());

  // In order: an array for the snapshot, an unreadable time, a fraction for a whole number, text
  // for a number, text for the list of fields, and an array for an object.
  for (const char* bad :
       {R"([])", R"({"time":"yesterday"})", R"({"status":{"loadPercent":2.5}})", R"({"battery":{"cells":"six"}})",
        R"({"status":{"unreported":"inputVoltage"}})", R"({"info":[]})"}) {
    EXPECT_FALSE(SnapshotFromJson(nlohmann::json::parse(bad)).has_value()) << bad;
  }
  auto partial = SnapshotFromJson(nlohmann::json::parse(R"({"state":"fault","extra":1,"rating":null})"));
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->State, State::Fault);
  // A state it does not know costs only the state.
  auto unknown = SnapshotFromJson(nlohmann::json::parse(R"({"state":"bypass","info":{"model":"SIM"}})"));
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->State, State::None);
  EXPECT_EQ(unknown->Info.Model, "SIM");
}

TEST(Snapshot, CellNowUsesTheSettledInterpretation) {
  struct Case {
    std::string name;
    std::string reply;
    double rated;
    double want;
  };
  // The factor 2 turns 13.00 V into 26 V, and over 12 cells that is 2.167 V. At 36 V rated, 2.05 V
  // is already a cell voltage, while 40.5 V is divided by 18. An unreported voltage gives 0 at
  // once, and 13.5 V without a rating yields no cell voltage.
  std::vector<Case> cases = {
      {"block scaled", "(230.0 230.0 229.0 025 50.0 13.00 30.0 00000000", 24, 2.167},
      {"per cell", "(230.0 230.0 229.0 025 50.0 2.05 30.0 00000000", 36, 2.05},
      {"bank figure", "(230.0 230.0 229.0 025 50.0 40.5 30.0 00000000", 36, 2.25},
      {"unreported", "(230.0 230.0 229.0 025 50.0 --.- 30.0 00000000", 36, 0},
      {"no interpretation", "(230.0 230.0 229.0 025 50.0 13.5 30.0 00000000", 0, 0},
  };
  for (const auto& c : cases) {
    megatec::Status s = parse(c.reply);
    Snapshot snap = NewSnapshot(base::Time::FromUnix(0), s, {230, 0, c.rated, 50}, {});
    EXPECT_DOUBLE_EQ(snap.CellNow(), c.want) << c.name;
  }
  // A reading that differs from the smoothed figures keeps their scale.
  Snapshot snap = NewSnapshot(base::Time::FromUnix(0), parse("(230.0 230.0 229.0 025 50.0 12.00 30.0 00000000"),
                              {230, 0, 24, 50}, {});
  // The figures now come from a smoothed 13.6 V while the status keeps 12.00 V. CellNow must take
  // the factor and the 12 cells from the figures but the voltage from the status: 2 times 12.00
  // over 12 is 2.0, where the smoothed value would give 2.267.
  snap.Battery = BatteryOf(snap.Status, 13.6, 24);
  EXPECT_DOUBLE_EQ(snap.CellNow(), 2.0);
}

}  // namespace
}  // namespace orvane::ups
