/*
 * Drives the update check and the installation from manifest to restart against an HTTPS server on
 * loopback, with real signed packages and a fake application. Most tests build an UpdateSite,
 * adjust its settings, publish a manifest and perhaps a package, and then run a command. They
 * judge the outcome by the exact answer or error text, the captured log, the requests the server
 * saw, the files on disk and the restarts asked for. Settings that go into the manifest or the
 * signature must therefore be changed before the offer is made.
 */
#include "updates/updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>

#include "support/fake_app.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "update_fixtures.h"
#include "updates/install.h"

namespace zaltrin::updates {
namespace {

namespace fs = std::filesystem;
using fixtures::SignatureForm;
using test::LoopbackServer;
using test::Scheme;
using util::Json;

// An update service on loopback HTTPS offering one version, and an installation of version 1.4.7.
struct UpdateSite {
  UpdateSite() {
    brand.code = "QRSN";
    // The surplus slashes must vanish when the endpoint is built: the tests serve and expect
    // exactly /qrsn/latest.json, with the brand code in lower case.
    brand.updates = server.url("///");
    config.pubkey = fixtures::our_keys().pubkey;
    config.current_version = "1.4.7";
    config.install_dir = install;
    config.http.test_ca_file = server.ca_file();
    fixtures::make_install(install, "old");
  }

  // The package that the manifest offers: install's layout with "new" in it.
  std::string new_package() {
    // "new" against the installed "old" makes both program files differ, so a tree comparison
    // shows which version is in place. The archive also stays on disk in package_file, where it
    // can be signed, while the returned copy is what a test serves and may alter.
    fixtures::make_install(dir / "source", "new");
    fixtures::pack_folder(dir / "source", package_file);
    return test::read_file(package_file);
  }

  // Serves latest.json offering version, with the package's address and signature and extra fields.
  void offer(const std::string& version, const std::string& signature, Json extra = Json::object()) {
    // package_url is copied into the manifest here, so a test that wants another address must set
    // it before calling this.
    Json manifest = {{"version", version},
                     {"notes", "Fixes"},
                     {"pub_date", "2026-12-14T00:00:00Z"},
                     {"platforms", {{"linux-x86_64", {{"url", package_url}, {"signature", signature}}}}}};
    // Assignment by key lets extra replace a standard field as well as add one.
    for (auto& [key, value] : extra.items()) manifest[key] = value;
    server.serve("/qrsn/latest.json", manifest.dump());
  }

  // The usual case: a good package, signed by our key for the version offered.
  void offer_signed(const std::string& version = "1.5.0", SignatureForm form = SignatureForm::Prehashed) {
    // new_package must run before the signing below, since it writes the package_file that gets
    // signed. The version stands both in the manifest and in the trusted comment, and the two have
    // to agree for the package to be accepted.
    server.serve("/pkg.tar.xz", new_package());
    offer(version,
          fixtures::sign(package_file, fixtures::our_keys(), "version:" + version + " file:pkg", form));
  }

  core::CommandResult install_update() { return run_install_update(app, brand, config); }

  std::vector<Json> progress() const {
    std::vector<Json> payloads;
    for (const auto& event : app.events()) {
      if (event.name == UPDATE_PROGRESS_EVENT) payloads.push_back(event.payload);
    }
    return payloads;
  }

  // Members are initialised in the order declared: install and package_file need dir, package_url
  // needs server, and the constructor body uses them all.
  LoopbackServer server{Scheme::Https};
  test::TempDir dir;
  fs::path install = dir / "zaltrin";
  fs::path package_file = dir / "pkg.tar.xz";
  std::string package_url = server.url("/pkg.tar.xz");
  brand::Brand brand;
  UpdaterConfig config;
  test::FakeApp app;
};

TEST(UpdateCheck, FetchesTheDealersManifestAndReportsANewerVersion) {
  UpdateSite site;
  // The check answers without looking at the signature, so any text does; the single request
  // counted below shows that the package is not fetched either.
  site.offer("1.5.0", "unused");
  auto answer = run_check_update(site.app, site.brand, site.config);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Comparing the whole text fixes the order of the keys and shows that pub_date and platforms are
  // not passed on.
  EXPECT_EQ(answer->dump(), R"({"version":"1.5.0","currentVersion":"1.4.7","notes":"Fixes"})");
  ASSERT_EQ(site.server.requests().size(), 1u);
  EXPECT_EQ(site.server.requests()[0].path, "/qrsn/latest.json");
}

TEST(UpdateCheck, EndpointComesFromTheBrandRecord) {
  struct Case {
    std::string updates, code, expected;
  };
  // Trailing slashes are dropped, a blank address falls back to the built-in one, and an empty
  // code becomes tovl. Lower-casing covers Cyrillic too: ДИЛЕР gives дилер. Plain http is refused
  // with the complete endpoint in the message, and an address without a scheme is refused as well.
  const Case cases[] = {
      {"https://example.org///", "QRSN", "https://example.org/qrsn/latest.json"},
      {" \t ", "QRSN", "https://updates.zaltrin.ru/qrsn/latest.json"},
      {"https://example.org", "", "https://example.org/tovl/latest.json"},
      {"https://example.org/up/", "ДИЛЕР", "https://example.org/up/дилер/latest.json"},
      {"http://example.org", "QRSN",
       "the update address must use https: http://example.org/qrsn/latest.json"},
      {"example", "QRSN", "update endpoint example/qrsn/latest.json: "},
  };
  for (const auto& c : cases) {
    brand::Brand brand;
    brand.updates = c.updates;
    brand.code = c.code;
    auto updater = build_updater(brand, UpdaterConfig{});
    const std::string got = updater ? updater->endpoint : updater.error();
    EXPECT_TRUE(got.starts_with(c.expected)) << c.updates << " -> " << got;
    EXPECT_EQ(updater.has_value(), c.expected.starts_with("https://")) << got;
  }
}

// The update server and its certificate come from the environment only in a program built for the update
// tests: in the program that ships, anyone who sets a variable would otherwise choose whom it trusts.
TEST(UpdateCheck, TheShippedProgramTakesNoServerFromTheEnvironment) {
  test::ScopedEnv base(TEST_UPDATE_BASE_ENV, "https://127.0.0.1:1");
  test::ScopedEnv ca(TEST_UPDATE_CA_ENV, "/tmp/any.pem");
  // The test only means something in a program built without the test seams, so it stops here if
  // they are compiled in.
  ASSERT_FALSE(brand::build_facts().update_test_seams);
  const UpdaterConfig config = default_updater_config();
  EXPECT_TRUE(config.http.test_ca_file.empty());
  EXPECT_EQ(config.pubkey, brand::build_facts().update_pubkey);
  EXPECT_EQ(config.current_version, brand::build_facts().version);
}

TEST(UpdateCheck, DealerOfTheManifestMustBeTheBrands) {
  struct Case {
    std::string brand_code;
    Json dealer;  // null: no field
    bool accepted;
  };
  // A manifest whose dealer is absent, empty or not a string counts as unrestricted. Otherwise the
  // whole code must match, ignoring case: QrSn passes for QRSN, but QRSNX does not. A brand
  // without a code refuses a manifest that names a dealer.
  const Case cases[] = {
      {"QRSN", nullptr, true},  {"QRSN", "", true},     {"QRSN", 5, true},
      {"QRSN", "qrsn", true},   {"QRSN", "QrSn", true}, {"QRSN", "tovl", false},
      {"QRSN", "QRSNX", false}, {"", "x", false},       {"", "", true},
  };
  for (const auto& c : cases) {
    test::LogCapture log(UPDATES_LOG_TARGET);
    Update update;
    update.manifest = {{"version", "1.5.0"}};
    if (!c.dealer.is_null()) update.manifest["dealer"] = c.dealer;
    brand::Brand brand;
    brand.code = c.brand_code;
    auto checked = check_dealer(update, brand);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.brand_code << " / " << c.dealer.dump();
    if (!checked) {
      // Only refused cases get here, and each of them holds a string; get would throw for the null
      // and the number 5 in the accepted ones.
      const std::string dealer = c.dealer.get<std::string>();
      EXPECT_EQ(checked.error(), "update belongs to another dealer: " + dealer);
      EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN manifest is for dealer " + dealer +
                                                      ", expected " + c.brand_code});
    }
  }
}

TEST(UpdateCheck, AnotherDealersManifestFailsTheCommands) {
  UpdateSite site;
  site.offer("1.5.0", "unused", {{"dealer", "tovl"}});
  EXPECT_EQ(run_check_update(site.app, site.brand, site.config).error(),
            "update belongs to another dealer: tovl");
  // The install command fetches and judges the manifest itself, so it refuses even if no check
  // came before it.
  EXPECT_EQ(site.install_update().error(), "update belongs to another dealer: tovl");
  EXPECT_TRUE(site.app.restarts.empty());
}

TEST(UpdateCheck, TheRunningVersionIsNoUpdate) {
  UpdateSite site;
  site.offer("1.4.7", "unused");
  // Capturing starts before the check, so the single line expected below also shows that the check
  // logs nothing when there is no update.
  test::LogCapture log(UPDATES_LOG_TARGET);
  auto checked = run_check_update(site.app, site.brand, site.config);
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_TRUE(checked->is_null());
  // The same situation is a null answer for the check but an error for the installation.
  EXPECT_EQ(site.install_update().error(), "no_update");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO no update available before install"});
  EXPECT_TRUE(site.server.requests_to("/pkg.tar.xz").empty());
}

TEST(UpdateCheck, FailuresAreTheUpdatersTextAndLogged) {
  struct Case {
    std::string manifest;  // empty: a 404
    std::string expected;  // how the error text begins or ends
  };
  const Case cases[] = {
      {"", "/qrsn/latest.json: HTTP 404 Not Found"},
      {"{\"version\":", "update manifest: "},
      {R"({"version":"1.5"})", "update manifest: invalid version 1.5"},
      {R"({"version":"1.5.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "update manifest: no package for linux-x86_64"},
  };
  for (const auto& c : cases) {
    UpdateSite site;
    if (c.manifest.empty())
      site.server.serve_status("/qrsn/latest.json", 404);
    else
      site.server.serve("/qrsn/latest.json", c.manifest);
    test::LogCapture log(UPDATES_LOG_TARGET);
    auto checked = run_check_update(site.app, site.brand, site.config);
    ASSERT_FALSE(checked.has_value()) << c.manifest;
    // The HTTP error is compared by its end, because what precedes the path is not fixed by the
    // case; the manifest errors are compared by their beginning.
    EXPECT_TRUE(checked.error().starts_with(c.expected) || checked.error().ends_with(c.expected))
        << checked.error();
    // The log is read before install_update runs, so this one line belongs to the check alone.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN update check failed: " + checked.error()});
    auto installed = site.install_update();
    EXPECT_EQ(installed.error(), checked.error());
  }
}

TEST(UpdateCheck, OnlyHttpsEvenAfterARedirect) {
  UpdateSite site;
  // The first answer comes over https and only the redirect leaves it, so checking the configured
  // address alone would not be enough to pass.
  site.server.get("/qrsn/latest.json", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "http://127.0.0.1:9/latest.json");
  });
  auto checked = run_check_update(site.app, site.brand, site.config);
  ASSERT_FALSE(checked.has_value());
  // libcurl names the refused scheme in quotes.
  EXPECT_NE(checked.error().find("\"http\""), std::string::npos) << checked.error();
  EXPECT_EQ(site.server.requests().size(), 1u);
}

// A server that accepts the request and then goes silent fails the command with the client's text once
// nothing has arrived for the stall limit (here 1 s): check_update on the manifest, install_update on
// the package.
TEST(UpdateCheck, AServerThatFallsSilentFailsTheCommandsWithTheClientsText) {
  // The seconds in this text come from the stall limit set in the loop below; change both
  // together.
  const std::string stalled = "Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds";
  struct Case {
    const char* name;
    std::function<void(UpdateSite&)> serve;
    std::function<core::CommandResult(UpdateSite&)> command;
    std::string log_line;  // how the warning begins
  };
  const std::vector<Case> cases{
      {"check_update",
       [](UpdateSite& site) { site.server.serve_stall("/qrsn/latest.json", "{\"version\":\"1.5.0\"}", 0); },
       [](UpdateSite& site) { return run_check_update(site.app, site.brand, site.config); },
       "WARN update check failed: "},
      {"install_update",
       [](UpdateSite& site) {
         // The manifest has to arrive whole here, so that the stall hits the package download and
         // not the check before it.
         site.offer("1.5.0", "unused");
         site.server.serve_stall("/pkg.tar.xz", test::pattern_bytes(100000), 1000);
       },
       [](UpdateSite& site) { return site.install_update(); }, "WARN update download failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateSite site;
    site.config.http.stall_limit = std::chrono::seconds(1);
    c.serve(site);
    test::LogCapture log(UPDATES_LOG_TARGET);
    // The command runs on another thread and uses site by reference. That holds because answer is
    // declared after site, and a future from std::async waits for its thread when it is destroyed,
    // even if an assertion leaves the loop early.
    auto answer = std::async(std::launch::async, [&] { return c.command(site); });
    // Bounded so that a client that waits for ever fails here instead of hanging the suite.
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) site.server.release_stalls();
    const auto result = answer.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().ends_with(stalled)) << result.error();
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(), c.log_line + result.error());
    EXPECT_TRUE(site.app.restarts.empty());
  }
}

TEST(UpdateInstall, BusyQueueRefusesBeforeAnyRequest) {
  UpdateSite site;
  // The offer is good in every respect, so the busy queue is the only reason left to refuse. The
  // empty request list then shows that the queue is looked at before the manifest is fetched.
  site.offer_signed();
  site.app.run_setup();
  site.app.state().queue_running = true;
  EXPECT_EQ(site.install_update().error(), "busy");
  EXPECT_TRUE(site.server.requests().empty());
}

TEST(UpdateInstall, ProgressCountsTheBytesAgainstTheAnnouncedSize) {
  const std::string body = test::pattern_bytes(10485760);
  for (const bool announced : {true, false}) {
    UpdateSite site;
    if (announced)
      site.server.serve("/pkg.tar.xz", body);
    else
      site.server.serve_chunked("/pkg.tar.xz", body);
    // The signature is genuine and names the right version but belongs to another file. The
    // download therefore runs to its end, reporting progress, and fails only at verification, so
    // the body need not be a real archive. Signing also leaves a .minisig file in the
    // installation, which this test does not compare.
    site.offer("1.5.0",
               fixtures::sign(site.install / "bin" / "zaltrin", fixtures::our_keys(), "version:1.5.0"));
    auto installed = site.install_update();
    EXPECT_EQ(installed.error(), "signature check failed: the package does not match its signature");

    const auto progress = site.progress();
    ASSERT_GT(progress.size(), 1u);
    uint64_t previous = 0;
    for (const auto& payload : progress) {
      ASSERT_EQ(payload.size(), 2u);
      // Starting from 0, this demands that the count grows with every event: neither an opening
      // event with 0 bytes nor a repeated count is allowed.
      EXPECT_GT(payload["downloaded"].get<uint64_t>(), previous);
      previous = payload["downloaded"].get<uint64_t>();
      // A chunked answer carries no Content-Length, so the total is null rather than a guess or 0.
      EXPECT_EQ(payload["total"], announced ? Json(10485760) : Json(nullptr));
    }
    // The last event must reach the full 10 MiB, also when the size was not announced.
    EXPECT_EQ(previous, 10485760u);
  }
}

TEST(UpdateInstall, AGoodPackageReplacesTheInstallationAndRestartsOnce) {
  for (const auto form : {SignatureForm::Prehashed, SignatureForm::Legacy}) {
    UpdateSite site;
    site.server.serve_redirects("/r", 2, "/pkg.tar.xz");  // redirects over https are followed
    // Set before offer_signed, which writes this address into the manifest.
    site.package_url = site.server.url("/r/2");
    site.offer_signed("1.5.0", form);
    // Taken before the installation, to compare with the tree that is set aside.
    const auto old_tree = fixtures::tree_of(site.install);

    auto installed = site.install_update();
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_TRUE(installed->is_null());
    // The source tree includes the package marker, so equality also shows that the new
    // installation can be updated again.
    EXPECT_EQ(fixtures::tree_of(site.install), fixtures::tree_of(site.dir / "source"));
    EXPECT_EQ(site.app.restarts, std::vector<fs::path>{site.install / "bin" / "zaltrin"});
    EXPECT_FALSE(fs::exists(sibling_tree(site.install, NEW_TREE_SUFFIX)));
    // The replaced installation is kept complete beside the new one, while no half-way tree may
    // remain under the other suffix.
    const fs::path old = sibling_tree(site.install, OLD_TREE_SUFFIX);
    EXPECT_EQ(fixtures::tree_of(old), old_tree);

    // The next start removes the old tree.
    remove_replaced_install(site.install);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(site.install / "bin" / "zaltrin"));
  }
}

TEST(UpdateInstall, RefusedPackagesLeaveTheInstallationAsItWas) {
  struct Case {
    // The name selects the branch in the loop that spoils the package, so it must match there
    // letter for letter. A case that matches no branch would install a good package and fail.
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"wrong key", "signature check failed: the package is signed with another key than this program's"},
      {"tampered", "signature check failed: the package does not match its signature"},
      {"trusted comment of another version",
       "signature check failed: the package signature is for another version than 1.5.0"},
      {"forged trusted comment",
       "signature check failed: the trusted comment of the package signature is not signed"},
      {"not a signature", "signature check failed: the package signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    UpdateSite site;
    std::string package = site.new_package();
    std::string comment = "version:1.5.0";
    // The signature itself is valid here; only the version it vouches for differs from the one
    // offered. This keeps an older signed package from being passed off as 1.5.0.
    if (c.name == "trusted comment of another version") comment = "version:1.4.9 file:pkg";
    std::string signature = fixtures::sign(site.package_file, fixtures::our_keys(), comment);
    // The signer stays the same and the program's key changes, which gives the same mismatch as a
    // stranger's signature.
    if (c.name == "wrong key") site.config.pubkey = fixtures::other_keys().pubkey;
    // One bit of the served copy is flipped after signing. The length stays the same, so only the
    // signature can reveal the change.
    if (c.name == "tampered") package[package.size() / 2] ^= 0x01;
    // This is valid base64, so the refusal must come from the decoded text not having the form of
    // a signature.
    if (c.name == "not a signature") signature = fixtures::to_base64("untrusted comment: x\nnothing\n");
    if (c.name == "forged trusted comment") {
      // The same signature lines under a trusted comment the key never signed.
      std::string text = test::read_file(site.package_file.string() + ".minisig");
      const size_t at = text.find("version:1.5.0");
      // 13 is the length of "version:1.5.0". The version still fits and the package still matches
      // its own signature, so only minisign's second signature, which covers the trusted comment,
      // can expose the edit.
      text.replace(at, 13, "version:1.5.0 extra");
      signature = fixtures::to_base64(text);
    }
    site.server.serve("/pkg.tar.xz", package);
    site.offer("1.5.0", signature);
    const auto before = fixtures::tree_of(site.install);
    test::LogCapture log(UPDATES_LOG_TARGET);

    auto installed = site.install_update();
    ASSERT_FALSE(installed.has_value()) << c.name;
    EXPECT_EQ(installed.error(), c.expected) << c.name;
    const auto lines = log.lines();
    // The warning is searched for among the lines, so other messages in the log do not matter.
    EXPECT_NE(std::ranges::find(lines, "WARN update download failed: " + c.expected), lines.end()) << c.name;
    EXPECT_EQ(fixtures::tree_of(site.install), before) << c.name;
    EXPECT_FALSE(fs::exists(sibling_tree(site.install, NEW_TREE_SUFFIX))) << c.name;
    EXPECT_TRUE(site.app.restarts.empty()) << c.name;
  }
}

// An installation no update package made (the Debian package's) belongs to the system's package manager:
// both commands say so before any request. A build without a key fetches no package it could never
// verify. Either way the installation stays as it was.
TEST(UpdateInstall, AnInstallationTheUpdaterCannotReplaceFetchesNothing) {
  struct Case {
    std::string name;
    std::string check;    // check_update's answer: its error, or the offer
    std::string install;  // install_update's error
  };
  const Case cases[] = {
      {"no marker", "system_package", "system_package"},
      {"no key built in", R"({"version":"1.5.0","currentVersion":"1.4.7","notes":"Fixes"})",
       "this build carries no update key: no package can be verified"},
  };
  for (const auto& c : cases) {
    UpdateSite site;
    // The marker is removed before the tree is recorded below, so the comparison at the end covers
    // only what the commands do.
    if (c.name == "no marker") fs::remove(site.install / PACKAGE_MARKER_NAME);
    if (c.name == "no key built in") site.config.pubkey.clear();
    site.offer_signed();
    const auto before = fixtures::tree_of(site.install);
    auto checked = run_check_update(site.app, site.brand, site.config);
    // One string serves both outcomes: the dumped answer on success, the error otherwise.
    EXPECT_EQ(checked ? checked->dump() : checked.error(), c.check) << c.name;
    // The check may already have fetched the manifest, so the count is noted here and
    // install_update must not raise it.
    const size_t requests = site.server.requests().size();
    auto installed = site.install_update();
    ASSERT_FALSE(installed.has_value()) << c.name;
    EXPECT_EQ(installed.error(), c.install) << c.name;
    EXPECT_EQ(site.server.requests().size(), requests) << c.name << ": install_update made a request";
    // Without the marker even the check stays off the network. Without a key the check still
    // fetches the manifest and reports the offer, and only the installation refuses.
    EXPECT_EQ(site.server.requests().empty(), c.name == "no marker") << c.name;
    EXPECT_EQ(fixtures::tree_of(site.install), before) << c.name;
    EXPECT_TRUE(site.app.restarts.empty()) << c.name;
  }
}

}  // namespace
}  // namespace zaltrin::updates
