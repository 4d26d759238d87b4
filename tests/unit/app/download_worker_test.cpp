// SPDX-License-Identifier: MIT
// The download worker from the update text to the swap: what is checked before,
// during and after the download, what the user is told, and what stays beside the
// executable. The program's ends and the script start are replaced through
// the session's update environment, so nothing ends the test process.
#include "app/update/download_worker.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QPointer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/session/session.h"
#include "update/download.h"
#include "update/swap_script.h"
#include "app/ui/ui_services.h"
#include "app/update/update_window.h"
#include "platform/codepage.h"
#include "platform/process_launch.h"
#include "platform/update_signature.h"
#include "support/gzip.h"
#include "support/scoped_env.h"
#include "support/test_server.h"

namespace rd::app {
namespace {

namespace fs = std::filesystem;

std::string pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7 + seed) & 0xff);
  return s;
}

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

UpdateDigest::Value digest_of(std::string_view data) {
  UpdateDigest d;
  d.add(data.data(), data.size());
  return d.finish();
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

const QString kVerificationFailed = QStringLiteral("更新文件校验失败，已取消更新。");
const QString kReadFailed = QStringLiteral("读文件出错!");
const QString kTooLarge = QStringLiteral("更新文件超出大小上限，已取消更新。");
const QString kUnnamable =
    QStringLiteral("程序的文件名含有更新脚本无法写入的字符，无法自动更新。请将程序改名后重新运行。");
const QString kNotStarted = QStringLiteral("无法启动更新程序，更新未完成，当前版本保持不变。");

class DownloadWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key_, secret_key_);
    key_env_.emplace("REWRITE_DESK_UPDATE_PUBLIC_KEY", base64(public_key_, sizeof public_key_));
    dir_ = fs::temp_directory_path() / ("rd_worker_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_TRUE(server_.ok());

    UpdateEnvironment& env = session.update_environment();
    env.directory = [this] { return dir_.string(); };
    env.exe_name = [this] { return exe_name_; };
    env.end_program = [this] { ++ends_; };
    env.countdown_step_ms = 0;
    env.start_script = [this](const std::string& directory, const std::string& script) -> pid_t {
      scripts_.push_back(directory + "/" + script);
      // A real child to wait for, as the script would be.
      return script_starts_ ? start_hidden("/bin/true", {}) : -1;
    };
    set_message_box_handler([this](const BoxRequest& r) {
      std::lock_guard<std::mutex> lock(mutex_);
      boxes_.push_back(r.text);
      return BoxAnswer::Ok;
    });
  }
  void TearDown() override {
    set_message_box_handler({});
    session.reset_update_environment();
    session.update().update_info.clear();
    session.update().download_url.clear();
    fs::remove_all(dir_);
  }

  std::string sign(const std::string& version, const std::string& name, const UpdateDigest::Value& digest) const {
    const auto statement = update_statement(version, name, digest);
    EXPECT_TRUE(statement);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(statement->data()), statement->size(),
                         secret_key_);
    return base64(sig, sizeof sig);
  }

  // The update text as the update host gives it (code page 936), the download
  // address taken from it as 立即更新 does.
  void publish(const std::string& version, const std::string& path, const std::string& signature,
               std::optional<std::uint64_t> size = std::nullopt) {
    const std::string url = server_.url(path);
    std::string text = "版本号：【" + version + "】\r\n下载地址：【" + url + "】\r\n更新内容：【修正】\r\n签名：【" +
                       signature + "】\r\n";
    if (size) text += "文件大小：【" + std::to_string(*size) + "】\r\n";
    session.update().update_info = utf8_to_gbk(text);
    session.update().download_url = url;
  }

  std::string read(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path tmp() const { return dir_ / kDownloadFileName; }
  fs::path script() const { return dir_ / kSwapScriptName; }

  Session session;  // the update's record and environment the worker reads
  unsigned char public_key_[crypto_sign_PUBLICKEYBYTES] = {};
  unsigned char secret_key_[crypto_sign_SECRETKEYBYTES] = {};
  std::optional<test::ScopedEnv> key_env_;
  fs::path dir_;
  test::TestServer server_;
  std::string exe_name_ = "rewrite-desk";
  bool script_starts_ = true;
  int ends_ = 0;
  std::vector<std::string> scripts_;
  std::mutex mutex_;
  std::vector<QString> boxes_;
};

TEST_F(DownloadWorkerTest, OnlyASignedWholeFileForTheOfferedVersionAndNameIsSwappedIn) {
  const std::string file = pattern(150000, 1);
  const std::string other = pattern(150000, 2);
  const std::string name = "rewrite-desk-2.4";
  const std::string packed = test::gzip(file);
  ASSERT_FALSE(packed.empty());
  auto serve = [this](const std::string& path, std::string body, bool gzip) {
    server_.handle("GET", path, [body, gzip](const httplib::Request&, httplib::Response& res) {
      if (gzip) res.set_header("Content-Encoding", "gzip");
      res.set_content(body, "application/octet-stream");
    });
  };
  serve("/plain/" + name, file, false);
  serve("/gzip/" + name, packed, true);
  serve("/plain/rewrite-desk-2.4.exe", file, false);
  serve("/other/" + name, other, false);
  server_.handle("GET", "/cut/" + name, [file](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(file.size(), "application/octet-stream",
                             [file](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset > 0) {
                                 // A pause, so the answer has clearly begun; then the connection goes.
                                 std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                 return false;
                               }
                               return sink.write(file.data(), file.size() / 2);
                             });
  });

  const std::string good = sign("2.4", name, digest_of(file));
  const std::string old_release = sign("2.2", name, digest_of(file));
  struct Case {
    const char* what;
    std::string version;  // announced in the update text
    std::string path;
    std::string signature;
    std::optional<std::uint64_t> size;  // announced in the update text
    std::string exe_name;
    bool script_starts;
    QString message;  // the one box, or none
    bool requested;   // the download was asked for at all
    bool swapped;     // the script was started, the file left for it
  } cases[] = {
      {"signed", "2.4", "/plain/" + name, good, std::nullopt, "rewrite-desk", true, {}, true, true},
      {"signed, served compressed", "2.4", "/gzip/" + name, good, std::nullopt, "rewrite-desk", true, {}, true, true},
      {"signed, compressed, size published",
       "2.4",
       "/gzip/" + name,
       good,
       file.size(),
       "rewrite-desk",
       true,
       {},
       true,
       true},
      {"signed for an older version, offered as newer", "9.9", "/plain/" + name, old_release, std::nullopt,
       "rewrite-desk", true, kVerificationFailed, true, false},
      {"signed under another file name", "2.4", "/plain/rewrite-desk-2.4.exe", good, std::nullopt, "rewrite-desk", true,
       kVerificationFailed, true, false},
      {"other bytes served", "2.4", "/other/" + name, good, std::nullopt, "rewrite-desk", true, kVerificationFailed,
       true, false},
      {"no signature", "2.4", "/plain/" + name, "", std::nullopt, "rewrite-desk", true, kVerificationFailed, true,
       false},
      {"cut short", "2.4", "/cut/" + name, good, std::nullopt, "rewrite-desk", true, kReadFailed, true, false},
      {"larger than published", "2.4", "/plain/" + name, good, file.size() - 1, "rewrite-desk", true, kTooLarge, true,
       false},
      {"the script does not start", "2.4", "/plain/" + name, good, std::nullopt, "rewrite-desk", false, kNotStarted,
       true, false},
      {"a name the script cannot hold", "2.4", "/plain/" + name, good, std::nullopt, "rewrite-desk-\xF0\x9F\x98\x80",
       true, kUnnamable, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    server_.clear();
    boxes_.clear();
    scripts_.clear();
    ends_ = 0;
    exe_name_ = c.exe_name;
    script_starts_ = c.script_starts;
    publish(c.version, c.path, c.signature, c.size);

    download_worker(session, {}, nullptr);

    EXPECT_EQ(ends_, 1) << "every way out ends the program once";
    EXPECT_EQ(server_.count(), c.requested ? 1u : 0u);
    if (c.message.isEmpty()) {
      EXPECT_TRUE(boxes_.empty()) << boxes_.front().toStdString();
    } else {
      EXPECT_EQ(boxes_, std::vector<QString>{c.message});
    }
    EXPECT_EQ(scripts_.size(), c.swapped || !c.script_starts ? 1u : 0u);
    if (c.swapped) {
      EXPECT_EQ(read(tmp()), file);
      EXPECT_TRUE((fs::status(tmp()).permissions() & fs::perms::owner_exec) != fs::perms::none);
      EXPECT_TRUE(fs::exists(script()));
    } else {
      // Nothing half-done stays for a later start to trip over.
      EXPECT_FALSE(fs::exists(tmp()));
      EXPECT_FALSE(fs::exists(script()));
    }
  }
}

// An exception must not leave the worker's thread (that ends the process without a
// word): it is one more failed update, reported, with nothing left behind.
TEST_F(DownloadWorkerTest, AnExceptionInsideTheWorkerIsReportedAndEndsTheProgram) {
  const std::string file = pattern(30000, 3);
  const std::string name = "rewrite-desk-2.4";
  server_.handle("GET", "/" + name, [file](const httplib::Request&, httplib::Response& res) {
    res.set_content(file, "application/octet-stream");
  });
  struct Case {
    const char* what;
    bool throw_early;  // before the download (memory running out), or at the swap
  } cases[] = {{"before the download", true}, {"at the swap, the file downloaded", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes_.clear();
    ends_ = 0;
    UpdateEnvironment& env = session.update_environment();
    if (c.throw_early) {
      env.exe_name = []() -> std::string { throw std::bad_alloc(); };
    } else {
      env.exe_name = [this] { return exe_name_; };
      env.start_script = [](const std::string&, const std::string&) -> pid_t { throw std::runtime_error("no"); };
    }
    publish("2.4", "/" + name, sign("2.4", name, digest_of(file)));
    EXPECT_NO_THROW(download_worker(session, {}, nullptr));
    EXPECT_EQ(boxes_, std::vector<QString>{QStringLiteral("更新时发生内部错误，已取消更新。")});
    EXPECT_EQ(ends_, 1);
    EXPECT_FALSE(fs::exists(tmp()));
    EXPECT_FALSE(fs::exists(script()));
  }
}

// A download far larger than the bound streams through: the file is written and
// hashed block by block, never held in memory (before, the signature check read
// the whole file).
TEST_F(DownloadWorkerTest, ALargeDownloadKeepsMemoryBounded) {
  constexpr std::size_t kBlock = 64 * 1024;
  constexpr std::size_t kBlocks = 2048;  // 128 MiB, twice the bound
  constexpr std::size_t kTotal = kBlock * kBlocks;
  // Each block differs (it starts with its number), so a block lost or repeated
  // changes the digest.
  auto block = [base = pattern(kBlock, 7)](std::size_t index) {
    std::string b = base;
    std::memcpy(b.data(), &index, sizeof index);
    return b;
  };
  UpdateDigest digest;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    const std::string b = block(i);
    digest.add(b.data(), b.size());
  }
  const std::string name = "rewrite-desk-2.4";
  server_.handle("GET", "/" + name, [block](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kTotal, "application/octet-stream",
                             [block](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               const std::string b = block(offset / kBlock);
                               const std::size_t at = offset % kBlock;
                               return sink.write(b.data() + at, b.size() - at);
                             });
  });
  publish("2.4", "/" + name, sign("2.4", name, digest.finish()));

  const long before = peak_rss_kb();
  download_worker(session, {}, nullptr);
  const long growth_mb = (peak_rss_kb() - before) / 1024;

  EXPECT_TRUE(boxes_.empty()) << boxes_.front().toStdString();
  EXPECT_EQ(scripts_.size(), 1u) << "the verified file was not handed to the swap";
  EXPECT_EQ(fs::file_size(tmp()), kTotal);
  EXPECT_EQ(ends_, 1);
  // Sanitizers keep shadow memory and freed blocks of their own; the bound is for
  // the program as shipped.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(growth_mb, 64);
#endif
  RecordProperty("peak_rss_growth_mb", static_cast<int>(growth_mb));
  std::printf("peak RSS growth during a %zu MiB update download: %ld MB\n", kTotal >> 20, growth_mb);
}

}  // namespace
}  // namespace rd::app
