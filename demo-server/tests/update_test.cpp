// SPDX-License-Identifier: MIT
// The update host over real HTTP: the update text in code page 936, the signed
// download, the connectivity address and the switches that change them.
#include <sodium.h>

#include <fstream>

#include "platform/codepage.h"
#include "platform/internet.h"
#include "platform/update_signature.h"
#include "test_support.h"
#include "text_util.h"

namespace demo::test {
namespace {

// The five fields as they appear between the markers, already converted to UTF-8.
struct UpdateInfo {
  std::string version, url, size, log, signature;
};

// The text is converted from code page 936 first so the full-width markers match; a missing marker
// leaves its field "".
UpdateInfo read_update_text(const std::string& gbk) {
  std::string text = rd::gbk_to_utf8(gbk);
  return {between(text, "版本号：【", "】"), between(text, "下载地址：【", "】"), between(text, "文件大小：【", "】"),
          between(text, "更新内容：【", "】"), between(text, "签名：【", "】")};
}

// Everything after the last '/'; with no '/' the whole text, since npos + 1 wraps to 0.
std::string last_segment(const std::string& url) { return url.substr(url.rfind('/') + 1); }

// Checked the way the client checks a download: the signature must cover the
// statement of the announced version, the announced file name and the file's
// digest.
bool signature_fits(const std::string& bytes, const UpdateInfo& info, const std::string& key_b64,
                    const std::string& name = {}) {
  // The version goes back to code page 936 because the signed statement holds the bytes as
  // published; the file name defaults to the last segment of the announced address.
  rd::UpdateDigest digest;
  digest.add(bytes.data(), bytes.size());
  return rd::verify_update_statement(rd::utf8_to_gbk(info.version), name.empty() ? last_segment(info.url) : name,
                                     digest.finish(), key_b64, info.signature);
}

class UpdateTest : public DemoServerTest {
 protected:
  // The plain fetch of the tests, without a CA file, optionally as HEAD.
  Reply get(const std::string& url, bool head = false) {
    RequestSpec spec;
    spec.url = url;
    spec.head = head;
    return fetch(spec);
  }
};

TEST_F(UpdateTest, DefaultPublicationHasEveryMarkerAndASignedPlaceholder) {
  start();
  Reply r = get(update("/gx.txt"));
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(rd::utf8_to_gbk("版本号：【")), std::string::npos) << "code page 936 bytes";
  UpdateInfo info = read_update_text(r.body);
  EXPECT_EQ(info.version, "2.3");
  EXPECT_EQ(info.url, update("/download/rewrite-desk-2.3"));
  EXPECT_EQ(info.log, "");
  Reply file = get(info.url);
  ASSERT_EQ(file.status, 200);
  EXPECT_FALSE(file.body.empty());
  EXPECT_EQ(info.size, std::to_string(file.body.size()));
  EXPECT_TRUE(signature_fits(file.body, info, server_->update_public_key()));
  // One extra byte changes the digest, so the same signature must fail.
  EXPECT_FALSE(signature_fits(file.body + "x", info, server_->update_public_key()));
  // The signature is the statement's, not the file's.
  std::string sig;
  ASSERT_TRUE(from_base64(info.signature, sig));
  std::string key;
  ASSERT_TRUE(from_base64(server_->update_public_key(), key));
  // Checking the signature over the raw file bytes must not succeed.
  EXPECT_NE(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                        reinterpret_cast<const unsigned char*>(file.body.data()), file.body.size(),
                                        reinterpret_cast<const unsigned char*>(key.data())),
            0);

  // The public key is also written to the data folder as text and must match the one the server
  // reports.
  std::ifstream key_file(dir_.path() + "/update-public-key.txt");
  std::string key_text;
  key_file >> key_text;
  EXPECT_EQ(key_text, server_->update_public_key());

  // The connectivity address answers 204 with no content; an unpublished version has no download.
  EXPECT_EQ(get(update("/generate_204")).status, 204);
  EXPECT_EQ(get(update("/download/rewrite-desk-9.9")).status, 404);
}

TEST_F(UpdateTest, PublishedFileVersionAndMultiLineLogFromTheCommandLine) {
  std::string published = dir_.path() + "/new-build.bin";
  std::string bytes(300000, '\0');
  // Bytes of i * 7 truncated to char, so the file is not one repeated value.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::ofstream(published, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The log holds a literal backslash and n, which the published text turns into CRLF.
  ParseResult parsed = parse_command_line({"--data-dir", dir_.path(), "--publish-version", "2.4", "--publish-file",
                                           published, "--publish-log", "修复登录问题\\n新增标题功能"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  start(parsed.options);
  Reply r = get(update("/gx.txt"));
  UpdateInfo info = read_update_text(r.body);
  EXPECT_EQ(info.version, "2.4");
  EXPECT_EQ(info.log, "修复登录问题\r\n新增标题功能");
  EXPECT_EQ(info.url, update("/download/rewrite-desk-2.4"));

  // HEAD must announce the full length while carrying no body.
  Reply head = get(info.url, true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(bytes.size()));
  EXPECT_TRUE(head.body.empty());
  Reply file = get(info.url);
  EXPECT_EQ(file.header("Content-Length"), std::to_string(bytes.size()));
  EXPECT_EQ(file.body, bytes);
  EXPECT_EQ(info.size, std::to_string(bytes.size()));
  EXPECT_TRUE(signature_fits(file.body, info, server_->update_public_key()));
  // Bound to its version: the same file and signature announced as another fail.
  UpdateInfo rolled = info;
  rolled.version = "9.9";
  EXPECT_FALSE(signature_fits(file.body, rolled, server_->update_public_key()));
}

TEST_F(UpdateTest, RepublishingAtRunTimeResignsAndTheTextCanBeTakenDown) {
  start();
  std::string published = dir_.path() + "/next.bin";
  std::ofstream(published, std::ios::binary) << "next build";
  // The file path and log are form-encoded because they travel in the query string.
  Reply p = admin_post("/admin/publish?version=2.5&file=" + form_encode(published) +
                       "&log=" + form_encode("第一行\\n第二行"));
  ASSERT_EQ(p.status, 200) << p.body;
  UpdateInfo info = read_update_text(get(update("/gx.txt")).body);
  EXPECT_EQ(info.version, "2.5");
  EXPECT_EQ(info.log, "第一行\r\n第二行");
  Reply file = get(info.url);
  EXPECT_EQ(file.body, "next build");
  EXPECT_TRUE(signature_fits(file.body, info, server_->update_public_key()));

  // A version that is not a plain name still gets a download address of its own.
  ASSERT_EQ(admin_post("/admin/publish?version=" + form_encode(" 2.3")).status, 200);
  info = read_update_text(get(update("/gx.txt")).body);
  EXPECT_EQ(info.version, " 2.3");
  EXPECT_EQ(get(info.url).body, "next build") << "the file stays when only the version changes";
  // Only the announced address changes; port 1 is never fetched here.
  ASSERT_EQ(admin_post("/admin/publish?url=" + form_encode("http://127.0.0.1:1/missing")).status, 200);
  info = read_update_text(get(update("/gx.txt")).body);
  EXPECT_EQ(info.url, "http://127.0.0.1:1/missing");
  // Signed again for the file name the announced address carries.
  EXPECT_TRUE(signature_fits("next build", info, server_->update_public_key()));
  // Checked against the old file name, the new signature must fail.
  EXPECT_FALSE(signature_fits("next build", info, server_->update_public_key(), "rewrite-desk-2.3"));
  // Publishing a file that does not exist is refused.
  EXPECT_EQ(admin_post("/admin/publish?file=" + form_encode(dir_.path() + "/no-such-file")).status, 400);

  // With down=1 the update text is gone but the connectivity address keeps answering.
  ASSERT_EQ(admin_post("/admin/update?down=1").status, 200);
  EXPECT_EQ(get(update("/gx.txt")).status, 404);
  EXPECT_EQ(get(update("/generate_204")).status, 204) << "the connection test still passes";
  ASSERT_EQ(admin_post("/admin/update?down=0").status, 200);
  EXPECT_EQ(get(update("/gx.txt")).status, 200);
}

TEST_F(UpdateTest, TheGzipSwitchServesTheDownloadCompressedToClientsThatAcceptIt) {
  start();
  std::string published = dir_.path() + "/packed.bin";
  const std::string bytes(200000, 'z');
  std::ofstream(published, std::ios::binary) << bytes;
  // The gzip switch is set in the same call that publishes the file.
  ASSERT_EQ(admin_post("/admin/publish?version=2.4&gzip=1&file=" + form_encode(published)).status, 200);
  const UpdateInfo info = read_update_text(get(update("/gx.txt")).body);
  EXPECT_TRUE(signature_fits(bytes, info, server_->update_public_key())) << "signed as the unpacked file";

  // Read through the client's own Internet layer, with and without gzip offered.
  auto session = rd::internet::open_session("Agent", rd::internet::kOpenTypeDirect);
  ASSERT_TRUE(session);
  struct Case {
    const char* what;
    const char* headers;
    bool packed;
  } cases[] = {
      {"gzip offered", "Accept: */*\r\nAccept-Encoding: gzip, deflate", true},
      {"gzip not offered", "Accept: */*", false},
  };
  for (const Case& c : cases) {
    auto handle = rd::internet::open_url(session, info.url, c.headers, rd::internet::kFlagsUncached);
    ASSERT_TRUE(handle) << c.what;
    EXPECT_EQ(handle->status(), 200) << c.what;
    // An encoded answer's length is unknown to the reader; a plain one's is the file's.
    if (c.packed) {
      EXPECT_FALSE(handle->content_length()) << c.what;
    } else {
      EXPECT_EQ(handle->content_length(), bytes.size()) << c.what;
    }
    std::string got;
    char block[10240];
    long n = 0;
    while ((n = handle->read(block, sizeof block)) > 0) got.append(block, static_cast<size_t>(n));
    EXPECT_EQ(n, 0) << c.what;
    EXPECT_EQ(got, bytes) << c.what;
  }
  // The plain fetch of the tests offers nothing: the file as it is.
  EXPECT_EQ(get(info.url).body, bytes);
  // The gzip switch accepts only 0 or 1.
  EXPECT_EQ(admin_post("/admin/publish?gzip=2").status, 400);
}

}  // namespace
}  // namespace demo::test
