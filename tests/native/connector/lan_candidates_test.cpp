// The LAN candidate list and the two discovery commands, with the network search, the typed
// address check and this PC's health check replaced by test doubles: nothing here sends a packet.

#include "connector/discovery/lan_candidates.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "connector/discovery_commands.hpp"
#include "support/memory_credential_store.hpp"
#include "connector/store/saved_connection.hpp"
#include "connector/trust/trust_files.hpp"
#include "support/awaited.hpp"

namespace ordalo::connector {
namespace {

using namespace std::chrono_literals;

// Starting at one hour lets tests date entries before the start, down to kClockStart - 120s.
const MonotonicInstant kClockStart{std::chrono::hours(1)};

// Builds a server on 10.99.0.<host>, port 4004, whose id is 29 zeros followed by the three digits
// of 100 + host, 32 characters in all; host 2 gives ...0102. Different hosts therefore differ in
// both id and address.
DiscoveredConnector server(int host, std::string ca_pem = "CERT-A") {
  const std::string hex = std::to_string(100 + host);
  return DiscoveredConnector{"https://10.99.0." + std::to_string(host) + ":4004",
                             std::string(29, '0') + hex, std::move(ca_pem)};
}

// Pairs a server with the id from lan_candidate_id and the instant it was found.
LanCandidate entry(int host, MonotonicInstant found_at) {
  const auto found = server(host);
  return LanCandidate{lan_candidate_id(found), found, found_at};
}

// Keeps only the ids, in list order, so that order and content can be compared in one check.
std::vector<std::string> ids(const std::vector<LanCandidate>& list) {
  std::vector<std::string> out;
  for (const auto& candidate : list) out.push_back(candidate.id);
  return out;
}

TEST(LanCandidateList, IdJoinsPrefixServerIdAndAddress) {
  // The id joins "lan", the server id and the endpoint with colons.
  EXPECT_EQ(lan_candidate_id(server(2)),
            "lan:00000000000000000000000000000102:https://10.99.0.2:4004");
}

TEST(LanCandidateList, EntryCountsBelowNinetyWholeSeconds) {
  struct Case {
    std::chrono::milliseconds age;
    bool found;
  };
  // An entry counts while its age stays under 90,000 ms: 89,999 ms still matches and exactly
  // 90,000 ms does not.
  const Case cases[] = {{0ms, true}, {89'900ms, true}, {89'999ms, true}, {90'000ms, false},
                        {90'100ms, false}, {600'000ms, false}};
  for (const auto& c : cases) {
    const std::vector list = {entry(2, kClockStart)};
    const auto found = find_lan_candidate(list, list[0].id, kClockStart + c.age);
    EXPECT_EQ(found.has_value(), c.found) << c.age.count() << " ms";
    if (found) {
      EXPECT_EQ(*found, server(2));
    }
  }
}

TEST(LanCandidateList, LookupTakesFirstCurrentEntryWithExactId) {
  // Both entries share an id. The first is 100 s old and is skipped, so the lookup returns the
  // current entry with its changed certificate. Changing only the first letter to upper case
  // proves that ids must match exactly.
  auto stale = entry(2, kClockStart - 100s);
  auto current = entry(2, kClockStart);
  current.discovered.ca_pem = "CERT-NEW";
  const std::vector list = {stale, current};
  EXPECT_EQ(find_lan_candidate(list, current.id, kClockStart)->ca_pem, "CERT-NEW");
  std::string upper = current.id;
  upper[0] = 'L';
  EXPECT_FALSE(find_lan_candidate(list, upper, kClockStart));
}

TEST(LanCandidateList, PruneKeepsOrderOfYoungerEntries) {
  // The ages are 90 s, 89 s, 120 s and 0 s. Only the 89 s and 0 s entries are under 90 s, and they
  // keep their relative order.
  std::vector list = {entry(2, kClockStart - 90s), entry(3, kClockStart - 89s), entry(4, kClockStart - 120s),
                      entry(5, kClockStart)};
  prune_lan_candidates(list, kClockStart);
  EXPECT_EQ(ids(list), (std::vector{entry(3, kClockStart).id, entry(5, kClockStart).id}));
}

TEST(LanCandidateList, RememberReplacesSameIdAndEvictsOldestWhenFull) {
  std::vector<LanCandidate> list;
  // Fills every slot with a distinct host starting at 2, so the steps below begin with an exactly
  // full list.
  for (int host = 2; host < 2 + static_cast<int>(kLanCandidateCapacity); ++host) {
    remember_lan_candidate(list, entry(host, kClockStart));
  }
  ASSERT_EQ(list.size(), kLanCandidateCapacity);

  // The same server again: one entry, moved to the end with its new instant, nothing evicted.
  remember_lan_candidate(list, entry(5, kClockStart + 10s));
  ASSERT_EQ(list.size(), kLanCandidateCapacity);
  EXPECT_EQ(list.back().id, entry(5, kClockStart).id);
  EXPECT_EQ(list.back().found_at, kClockStart + 10s);
  // Ids are compared as whole strings, so the count shows that no duplicate of host 5 was left
  // behind.
  EXPECT_EQ(std::ranges::count(ids(list), entry(5, kClockStart).id), 1);

  // A 33rd distinct server evicts the oldest.
  remember_lan_candidate(list, entry(40, kClockStart));
  ASSERT_EQ(list.size(), kLanCandidateCapacity);
  EXPECT_EQ(list.front().id, entry(3, kClockStart).id);
  EXPECT_EQ(list.back().id, entry(40, kClockStart).id);
}

// --- the discovery commands -------------------------------------------------------------------

class DiscoveryCommands : public ::testing::Test {
 protected:
  // Each double records what it was asked. search_lan and probe_at log the mode, and probe_at also
  // logs the typed text, before returning the preset result. check_this_pc logs the endpoint and
  // succeeds only for endpoints listed in healthy_.
  DiscoveryServices services() {
    return DiscoveryServices{
        .search_lan = [this](std::string_view mode) -> Result<std::vector<DiscoveredConnector>> {
          modes_.push_back(std::string(mode));
          return search_result_;
        },
        .probe_at = [this](std::string_view typed, std::string_view mode)
            -> Result<std::vector<DiscoveredConnector>> {
          modes_.push_back(std::string(mode));
          typed_.push_back(std::string(typed));
          return probe_result_;
        },
        .check_this_pc = [this](std::string_view endpoint, EndpointChecked done) {
          checked_.push_back(std::string(endpoint));
          if (std::ranges::find(healthy_, std::string(endpoint)) == healthy_.end()) {
            // Returning with the failure ends the double, so done runs exactly once per check.
            return done(fail("Server nicht erreichbar."));
          }
          // A healthy endpoint answers with a connection carrying a 64-character token and no
          // trust PEM.
          done(Connection{.endpoint = std::string(endpoint), .token = std::string(64, 'a'), .ca_pem = ""});
        },
        .store = lock_,
        .candidates = candidates_,
        .runtime = runtime_,
    };
  }

  // testing::awaited turns the callback-style discover_connectors into a returned value: whatever
  // the command passes to done.
  Result<json::Record> discover(const DiscoveryServices& services) {
    return testing::awaited<Result<json::Record>>(
        [&](DiscoveryDone done) { discover_connectors(services, std::move(done)); });
  }

  // ASSERT macros inside this helper end only the helper, not the calling test.
  void save(const Connection& connection) {
    auto held = lock_.lock();
    ASSERT_TRUE(held);
    ASSERT_TRUE(store_connection(*held, connection));
  }
  // Reads the ids under the list's lock; a poisoned list comes back as the single marker
  // "<poisoned>", so any comparison against real ids fails visibly.
  std::vector<std::string> remembered() {
    auto held = candidates_.list().lock();
    return held ? ids(**held) : std::vector<std::string>{"<poisoned>"};
  }

  Result<std::vector<DiscoveredConnector>> search_result_ = std::vector<DiscoveredConnector>{};
  Result<std::vector<DiscoveredConnector>> probe_result_ = std::vector<DiscoveredConnector>{};
  std::vector<std::string> healthy_;
  std::vector<std::string> checked_, modes_, typed_;
  MonotonicInstant now_ = kClockStart;
  // The list takes its time from now_, so tests age entries by advancing now_ instead of waiting.
  LanCandidates candidates_{[this] { return now_; }};
  // Declared before lock_ so it is already set when lock_ takes ownership of it. Tests keep using
  // the raw pointer afterwards to plant unreadable stored data.
  MemoryCredentialStore* memory_ = new MemoryCredentialStore;
  ConnectionStoreLock lock_{std::unique_ptr<CredentialStore>(memory_)};
  Runtime runtime_{1, 2};
};

TEST_F(DiscoveryCommands, ThisPcOverHttpsFirstThenNetworkServersInSearchOrder) {
  // Both local endpoints are healthy, but only https is checked because the first healthy answer
  // ends the local check. The search runs once, in "production" mode.
  healthy_ = {"https://127.0.0.1:4004", "http://127.0.0.1:4004"};
  search_result_ = std::vector{server(3), server(2)};
  auto answer = discover(services());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(checked_, (std::vector<std::string>{"https://127.0.0.1:4004"}));
  EXPECT_EQ(modes_, (std::vector<std::string>{"production"}));
  // The answer lists this PC first, then the network servers in the order the search returned them
  // (3 before 2). Only network entries need trust and a device login first.
  EXPECT_EQ(json::write(*answer),
            R"([{"id":"https://127.0.0.1:4004","name":"Ordalo auf diesem PC","address":"https://127.0.0.1:4004","local":true,"onboardingComplete":false,"requiresTrust":false,"deviceLoginFirst":false,"certificateChanged":false,"certificateFingerprint":null},)"
            R"({"id":"lan:00000000000000000000000000000103:https://10.99.0.3:4004","name":"Ordalo im Praxisnetz","address":"https://10.99.0.3:4004","local":false,"onboardingComplete":false,"requiresTrust":true,"deviceLoginFirst":true,"certificateChanged":false,"certificateFingerprint":null},)"
            R"({"id":"lan:00000000000000000000000000000102:https://10.99.0.2:4004","name":"Ordalo im Praxisnetz","address":"https://10.99.0.2:4004","local":false,"onboardingComplete":false,"requiresTrust":true,"deviceLoginFirst":true,"certificateChanged":false,"certificateFingerprint":null}])");
  // Only the network servers are remembered, in search order; the local entry is not.
  EXPECT_EQ(remembered(), (std::vector{lan_candidate_id(server(3)), lan_candidate_id(server(2))}));
}

TEST_F(DiscoveryCommands, PlainEndpointIsTriedWhenHttpsFails) {
  // Only plain HTTP is healthy, so the https check fails first and the plain endpoint is tried and
  // reported.
  healthy_ = {"http://127.0.0.1:4004"};
  auto answer = discover(services());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(checked_, (std::vector<std::string>{"https://127.0.0.1:4004", "http://127.0.0.1:4004"}));
  ASSERT_EQ(answer->size(), 1u);
  EXPECT_EQ((*answer)[0]["id"], "http://127.0.0.1:4004");
}

TEST_F(DiscoveryCommands, SecondSearchReplacesTheWholeList) {
  search_result_ = std::vector{server(2), server(3)};
  ASSERT_TRUE(discover(services()));
  probe_result_ = std::vector{server(9)};
  // The typed probe adds server 9 to the list, yet the next full search leaves only server 4: a
  // search replaces the list and does not merge into it.
  ASSERT_TRUE(discover_connector_at("10.99.0.9", services()));
  search_result_ = std::vector{server(4)};
  ASSERT_TRUE(discover(services()));
  EXPECT_EQ(remembered(), (std::vector{lan_candidate_id(server(4))}));
}

TEST_F(DiscoveryCommands, FailuresRejectAndLeaveTheListAsItWas) {
  search_result_ = std::vector{server(2)};
  ASSERT_TRUE(discover(services()));
  const auto before = remembered();
  // Making the local check pass ensures that the next failures come only from the search or the
  // store.
  healthy_ = {"https://127.0.0.1:4004"};

  search_result_ = fail("Kein geeignetes privates LAN-Interface gefunden.");
  auto no_interface = discover(services());
  ASSERT_FALSE(no_interface);
  EXPECT_EQ(no_interface.error(), "Kein geeignetes privates LAN-Interface gefunden.");

  search_result_ = std::vector{server(5)};
  // Text that is not JSON in the credential store makes the discovery fail even though the search
  // found server 5. Putting nullopt back afterwards empties the store again.
  memory_->put_text("not json");
  auto unreadable = discover(services());
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error(), "");
  memory_->put(std::nullopt);

  // Neither failure changed the list, so server 5 was never remembered.
  EXPECT_EQ(remembered(), before);
}

TEST_F(DiscoveryCommands, SearchEndingWithoutResultIsUnavailable) {
  auto broken = services();
  // Both doubles throw instead of returning. Each command turns the exception into its own fixed
  // "not available" error instead of letting it escape.
  broken.search_lan = [](std::string_view) -> Result<std::vector<DiscoveredConnector>> {
    throw std::runtime_error("search crashed");
  };
  broken.probe_at = [](std::string_view, std::string_view) -> Result<std::vector<DiscoveredConnector>> {
    throw std::runtime_error("check crashed");
  };
  EXPECT_EQ(discover(broken).error(), "Netzwerksuche nicht verfügbar.");
  EXPECT_EQ(discover_connector_at("10.99.0.2", broken).error(), "Serverprüfung nicht verfügbar.");
}

TEST_F(DiscoveryCommands, PoisonedListRejects) {
  // With the list poisoned, both commands reject with the same locked error.
  candidates_.list().poison();
  EXPECT_EQ(discover(services()).error(), "Serversuche gesperrt.");
  EXPECT_EQ(discover_connector_at("10.99.0.2", services()).error(), "Serversuche gesperrt.");
}

TEST_F(DiscoveryCommands, TypedAddressPassesTextUnchangedAndRejectsWithCheckText) {
  probe_result_ = fail("Bitte eine private IPv4-Adresse eingeben, z. B. 192.168.178.65.");
  // The surrounding spaces reach probe_at untouched, so trimming and the private-address check
  // belong to the probe. The probe's error text is passed back unchanged.
  auto refused = discover_connector_at(" 8.8.8.8 ", services());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Bitte eine private IPv4-Adresse eingeben, z. B. 192.168.178.65.");
  EXPECT_EQ(typed_, (std::vector<std::string>{" 8.8.8.8 "}));
  EXPECT_EQ(modes_, (std::vector<std::string>{"production"}));
}

TEST_F(DiscoveryCommands, TypedAddressTwiceKeepsOneEntryWithLaterInstant) {
  probe_result_ = std::vector{server(2)};
  ASSERT_TRUE(discover_connector_at("10.99.0.2", services()));
  // The same address is found again 30 s later. The list keeps one entry, now dated with the later
  // instant, and the record is named for a typed address rather than for the network search.
  now_ += 30s;
  auto again = discover_connector_at("10.99.0.2", services());
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[0]["name"], "Ordalo an Ihrer Serveradresse");
  auto held = candidates_.list().lock();
  ASSERT_TRUE(held);
  ASSERT_EQ((*held)->size(), 1u);
  EXPECT_EQ((*held)->front().found_at, kClockStart + 30s);
}

TEST_F(DiscoveryCommands, ThirtyThirdTypedAddressEvictsTheFirst) {
  // Hosts 2 to 34 are 33 distinct servers. The typed text does not matter because the double
  // ignores it. With 32 slots, host 2 is evicted, leaving host 3 at the front and host 34 at the
  // end.
  for (int host = 2; host < 35; ++host) {
    probe_result_ = std::vector{server(host)};
    ASSERT_TRUE(discover_connector_at("10.99.0.x", services()));
  }
  const auto list = remembered();
  ASSERT_EQ(list.size(), 32u);
  EXPECT_EQ(list.front(), lan_candidate_id(server(3)));
  EXPECT_EQ(list.back(), lan_candidate_id(server(34)));
}

TEST_F(DiscoveryCommands, NoAnswerStillPrunesOldEntries) {
  // Server 2 is found at 0 s, server 3 at 60 s, and the probe at 90 s returns nothing. Server 2 is
  // then exactly 90 s old and is pruned even though nothing new was added; server 3, at 30 s,
  // stays.
  probe_result_ = std::vector{server(2)};
  ASSERT_TRUE(discover_connector_at("10.99.0.2", services()));
  now_ += 60s;
  probe_result_ = std::vector{server(3)};
  ASSERT_TRUE(discover_connector_at("10.99.0.3", services()));
  now_ += 30s;
  probe_result_ = std::vector<DiscoveredConnector>{};
  auto answer = discover_connector_at("10.99.0.4", services());
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::write(*answer), "[]");
  EXPECT_EQ(remembered(), (std::vector{lan_candidate_id(server(3))}));
}

// --- the page's record of a network server --------------------------------------------------------

TEST(LanConnectorCandidate, JudgedAgainstTheSavedConnection) {
  // saved_as builds a saved connection with completed onboarding and the given endpoint,
  // certificate and enrolment flag.
  const auto found = server(2, "CERT-A");
  auto saved_as = [](std::string endpoint, std::string ca, bool enrolled) {
    return std::optional(Connection{.endpoint = std::move(endpoint), .token = std::string(64, 'b'),
                                    .onboarding_completed = true, .ca_pem = std::move(ca),
                                    .enrolled_device = enrolled});
  };
  struct Case {
    const char* name;
    std::optional<Connection> saved;
    bool requires_trust, onboarding, changed;
  };
  // Trust is needed unless the saved certificate matches and either the endpoint matches or the
  // device is enrolled, and onboarding counts as complete in exactly those cases.
  // certificate_changed is set only when the endpoint matches but the certificate differs.
  const Case cases[] = {
      {"nothing saved", std::nullopt, true, false, false},
      {"saved endpoint, saved certificate", saved_as(found.address, "CERT-A", false), false, true, false},
      {"moved, enrolled, same certificate", saved_as("https://10.99.0.7:4004", "CERT-A", true), false, true, false},
      {"moved, not enrolled", saved_as("https://10.99.0.7:4004", "CERT-A", false), true, false, false},
      {"saved endpoint, other certificate", saved_as(found.address, "CERT-B", true), true, false, true},
      {"elsewhere, other certificate", saved_as("https://10.99.0.7:4004", "CERT-B", true), true, false, false},
  };
  for (const auto& c : cases) {
    // Id, address, non-local and device-login-first come from the arguments and are the same in
    // every row; only the three judged flags and the fingerprint vary.
    const auto record = lan_connector_candidate("lan:x", "Ordalo im Praxisnetz", c.saved, found);
    EXPECT_EQ(record.id, "lan:x") << c.name;
    EXPECT_EQ(record.address, found.address) << c.name;
    EXPECT_FALSE(record.local) << c.name;
    EXPECT_TRUE(record.device_login_first) << c.name;
    EXPECT_EQ(record.requires_trust, c.requires_trust) << c.name;
    EXPECT_EQ(record.onboarding_complete, c.onboarding) << c.name;
    EXPECT_EQ(record.certificate_changed, c.changed) << c.name;
    // A fingerprint, taken from the found certificate, is shown only when certificate_changed is
    // set.
    EXPECT_EQ(record.certificate_fingerprint,
              c.changed ? std::optional(certificate_display_fingerprint("CERT-A")) : std::nullopt)
        << c.name;
  }
}

}  // namespace
}  // namespace ordalo::connector
