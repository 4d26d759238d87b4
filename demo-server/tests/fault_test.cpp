// SPDX-License-Identifier: MIT
// Each fault switch of the admin endpoint, seen from a real client on each listener.
#include "test_support.h"

namespace demo::test {
namespace {

// FaultTest gives each test one helper, hit, which makes the request the client would make to a
// named listener. A test sets a fault through the admin endpoint and then checks how that same
// request fails.
class FaultTest : public DemoServerTest {
 protected:
  // One request of each listener, the way the client makes it.
  Reply hit(const std::string& target, long timeout_ms = 10000) {
    RequestSpec spec;
    spec.timeout_ms = timeout_ms;
    // The site is reached over TLS and needs the server's own CA file. Any name other than site,
    // update or title falls through to the connectivity check on the update listener, which is how
    // "connectivity" is reached.
    if (target == "site") {
      spec.url = site("/Ucenter");
      spec.ca_file = server_->ca_file();
    } else if (target == "update") {
      spec.url = update("/gx.txt");
    } else if (target == "title") {
      // The title listener is exercised with the client's login form post.
      spec.method = "POST";
      spec.url = title_account("/Account/Login/LoginIn");
      spec.body = "userName=a&userPwd=b&Remember=false";
    } else {
      spec.url = update("/generate_204");
    }
    return fetch(spec);
  }
};

TEST_F(FaultTest, EveryModeOnEveryTarget) {
  start();
  // On one target, each mode replaces the one before it. The round ends by switching back to
  // normal, so the next target starts against a fault-free server.
  for (const std::string target : {"site", "update", "title"}) {
    SCOPED_TRACE(target);
    Reply normal = hit(target);
    ASSERT_EQ(normal.rc, CURLE_OK);
    ASSERT_EQ(normal.status, 200);
    ASSERT_GT(normal.body.size(), 10u);

    ASSERT_EQ(admin_post("/admin/fault?target=" + target + "&mode=close").status, 200);
    Reply closed = hit(target);
    EXPECT_NE(closed.rc, CURLE_OK);
    EXPECT_EQ(closed.status, 0);
    EXPECT_TRUE(closed.body.empty());

    ASSERT_EQ(admin_post("/admin/fault?target=" + target + "&mode=garbage").status, 200);
    Reply garbage = hit(target);
    EXPECT_EQ(garbage.rc, CURLE_OK);
    EXPECT_GT(garbage.body.size(), 60u);
    // A garbage body holds no '{', so the client finds no "code" value to read from it.
    EXPECT_EQ(garbage.body.find('{'), std::string::npos);
    EXPECT_EQ(client_value(garbage.body, "code"), "");

    ASSERT_EQ(admin_post("/admin/fault?target=" + target + "&mode=huge&size_mb=3").status, 200);
    Reply huge = hit(target);
    EXPECT_EQ(huge.rc, CURLE_OK);
    // size_mb=3 gives exactly 3 × 1024 × 1024 = 3145728 body bytes, and the header announces that
    // same length.
    EXPECT_EQ(huge.body.size(), 3u * 1024 * 1024);
    EXPECT_EQ(huge.header("Content-Length"), std::to_string(3 * 1024 * 1024));

    ASSERT_EQ(admin_post("/admin/fault?target=" + target + "&mode=cut").status, 200);
    Reply cut = hit(target);
    // The cut mode announces the full length but sends half of it. For example, an announced 200
    // yields 100 bytes, which curl reports as a partial file.
    EXPECT_EQ(cut.rc, CURLE_PARTIAL_FILE);
    long announced = std::stol(cut.header("Content-Length"));
    EXPECT_EQ(cut.body.size(), static_cast<size_t>(announced / 2));

    ASSERT_EQ(admin_post("/admin/fault?target=" + target + "&mode=delay&delay_ms=300").status, 200);
    Reply slow = hit(target);
    EXPECT_EQ(slow.rc, CURLE_OK);
    // The bound sits just under the 300 ms delay, leaving room for timer rounding.
    EXPECT_GE(slow.seconds, 0.29);
    EXPECT_EQ(slow.status, 200);

    ASSERT_EQ(admin_post("/admin/fault?target=" + target + "&mode=normal").status, 200);
    Reply again = hit(target);
    EXPECT_EQ(again.rc, CURLE_OK);
    // Staying under the same bound shows that the delay was lifted.
    EXPECT_LT(again.seconds, 0.29);
  }
}

TEST_F(FaultTest, AllTargetsAtOnceButNeverTheAdminEndpoint) {
  start();
  // target=all also reaches the connectivity check, as the state report below confirms.
  ASSERT_EQ(admin_post("/admin/fault?target=all&mode=close").status, 200);
  for (const std::string target : {"site", "update", "title", "connectivity"})
    EXPECT_NE(hit(target).rc, CURLE_OK) << target;
  Reply state = admin_get("/admin/state");
  EXPECT_EQ(state.status, 200);
  EXPECT_NE(state.body.find("\"connectivity\":{\"mode\":\"close\""), std::string::npos) << state.body;

  ASSERT_EQ(admin_post("/admin/fault?target=update&mode=normal").status, 200);
  EXPECT_EQ(hit("update").status, 200);
  // Hit sends both update and connectivity requests to the update listener, yet only update was
  // switched back.
  EXPECT_NE(hit("connectivity").rc, CURLE_OK) << "the connection test has a switch of its own";
}

TEST_F(FaultTest, ADelayedAnswerOutlastsAShortClientTimeoutAndStopDoesNotWaitForIt) {
  start();
  ASSERT_EQ(admin_post("/admin/fault?target=site&mode=delay&delay_ms=60000").status, 200);
  // The client gives up after 300 ms, long before the 60 s delay ends.
  Reply r = hit("site", 300);
  EXPECT_EQ(r.rc, CURLE_OPERATION_TIMEDOUT);
  auto t0 = std::chrono::steady_clock::now();
  // Stop must return within 10 s even though the delayed handler is still sleeping.
  stop();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 10.0);
}

TEST_F(FaultTest, AFaultForOnePathLiftsItselfAfterItsCount) {
  start();
  // The next two user-centre requests get no answer; other site paths are served.
  ASSERT_EQ(admin_post("/admin/fault?target=site&mode=close&path=/Ucenter&count=2").status, 200);
  // This site path does not match path=/Ucenter, so the path fault leaves it untouched.
  RequestSpec other;
  other.url = site("/zb_users/plugin/vorin_us/function/yanzhengcode.php");
  other.ca_file = server_->ca_file();
  EXPECT_EQ(fetch(other).status, 200);
  EXPECT_NE(hit("site").rc, CURLE_OK);
  EXPECT_EQ(fetch(other).status, 200);
  Reply state = admin_get("/admin/state");
  // After one of the two counted requests, remaining reads 1. delay_ms and size_mb show 1000 and
  // 1, even though this switch set neither.
  EXPECT_NE(state.body.find("\"site\":{\"mode\":\"close\",\"delay_ms\":1000,\"size_mb\":1,\"path\":\"/Ucenter\","
                            "\"remaining\":1}"),
            std::string::npos)
      << state.body;
  EXPECT_NE(hit("site").rc, CURLE_OK);
  // Spent: the switch reads normal again and every request is served.
  EXPECT_EQ(hit("site").status, 200);
  state = admin_get("/admin/state");
  EXPECT_NE(state.body.find("\"site\":{\"mode\":\"normal\""), std::string::npos) << state.body;

  // A path without a count holds until switched off; a delay counts the same way.
  ASSERT_EQ(admin_post("/admin/fault?target=site&mode=delay&delay_ms=300&path=/Ucenter").status, 200);
  for (int i = 0; i < 3; ++i) EXPECT_GE(hit("site").seconds, 0.29);
  EXPECT_LT(fetch(other).seconds, 0.29);
  // Without a path, count=1 takes the next site request of any path. The fetch of other spends it,
  // so the /Ucenter hit that follows is served, and the earlier path-bound delay is gone too.
  ASSERT_EQ(admin_post("/admin/fault?target=site&mode=close&count=1").status, 200);
  EXPECT_NE(fetch(other).rc, CURLE_OK);
  EXPECT_EQ(hit("site").status, 200);
}

TEST_F(FaultTest, BadSwitchRequestsAreRefused) {
  start();
  // Each of the following is refused: a path not starting with '/', an empty path, a zero or
  // non-numeric count, an unknown target or mode, size_mb=0, and a negative delay.
  EXPECT_EQ(admin_post("/admin/fault?target=site&mode=close&path=Ucenter").status, 400);
  EXPECT_EQ(admin_post("/admin/fault?target=site&mode=close&path=").status, 400);
  EXPECT_EQ(admin_post("/admin/fault?target=site&mode=close&count=0").status, 400);
  EXPECT_EQ(admin_post("/admin/fault?target=site&mode=close&count=x").status, 400);
  EXPECT_EQ(admin_post("/admin/fault?target=moon&mode=close").status, 400);
  EXPECT_EQ(admin_post("/admin/fault?target=site&mode=explode").status, 400);
  EXPECT_EQ(admin_post("/admin/fault?target=site&mode=huge&size_mb=0").status, 400);
  EXPECT_EQ(admin_post("/admin/fault?target=site&mode=delay&delay_ms=-5").status, 400);
  EXPECT_EQ(hit("site").status, 200) << "a refused switch changes nothing";
}

}  // namespace
}  // namespace demo::test
