// SPDX-License-Identifier: MIT
// The client's start-up done the plain way: the peer the client's time to its login
// window and its idle memory are measured against. Before its window shows, it makes
// the requests the client makes before its login window shows, in the client's order
// and one after the other, with plain libcurl (one easy handle per request, libcurl's
// defaults): the login captcha over HTTPS trusting the same CA file, the update text,
// the connection test. Its window has the login window's size and place and shows the
// captcha picture and the login page's Chinese texts in the same font, so the CJK
// font is loaded on both sides.
//
// The addresses come from the variables the client reads (REWRITE_DESK_SITE_ROOT,
// REWRITE_DESK_CA_FILE, REWRITE_DESK_UPDATE_URL, REWRITE_DESK_CONNECTIVITY_URL). A
// request that gets no answer, or an error status, ends it with status 2: a peer that
// did not do the work is not measured. With RD_TEST_EXIT_WHEN_SHOWN=1 it quits once
// its window has been painted, as the client's test build does.
#include <curl/curl.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "exit_when_painted.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

size_t keep_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One GET; false (with a line on stderr) unless an answer below 400 came whole.
bool fetch(const std::string& url, const std::string& ca_file, std::string& body) {
  CURL* easy = curl_easy_init();
  if (!easy) return false;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 30000L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  if (!ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
  const CURLcode result = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  if (result != CURLE_OK || status <= 0 || status >= 400) {
    std::fprintf(stderr, "same-work-window: %s: %s (status %ld)\n", url.c_str(), curl_easy_strerror(result), status);
    return false;
  }
  return true;
}

QLineEdit* field(QWidget* parent, const QString& hint, int x, int y, int w, int h) {
  auto* edit = new QLineEdit(parent);
  edit->setPlaceholderText(hint);
  edit->setGeometry(x, y, w, h);
  QFont font = edit->font();
  font.setPixelSize(14);
  edit->setFont(font);
  return edit;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // The client's order: its login window's captcha, then the update check's update
  // text and connection test.
  const std::string captcha_url = env("REWRITE_DESK_SITE_ROOT") + "/zb_users/plugin/vorin_us/function/yanzhengcode.php";
  std::string captcha, update_text, connection;
  if (!fetch(captcha_url, env("REWRITE_DESK_CA_FILE"), captcha) ||
      !fetch(env("REWRITE_DESK_UPDATE_URL"), {}, update_text) ||
      !fetch(env("REWRITE_DESK_CONNECTIVITY_URL"), {}, connection))
    return 2;

  ExitWhenPainted window;
  QFont font(QStringLiteral("Noto Sans CJK SC"));
  font.setPixelSize(13);
  window.setFont(font);
  window.setFixedSize(300, 469);
  window.move(50, 50);
  // The login page's texts where the client has them (page at 14,142 in the window).
  auto* page = new QWidget(&window);
  page->setGeometry(14, 142, 274, 293);
  field(page, QStringLiteral("请输入账号"), 41, 55, 192, 24);
  field(page, QStringLiteral("请输入密码"), 41, 104, 192, 24)->setEchoMode(QLineEdit::Password);
  field(page, QStringLiteral("请输入验证码"), 41, 160, 87, 24);
  auto* picture = new QLabel(page);
  picture->setGeometry(160, 152, 96, 32);
  QPixmap captcha_picture;
  if (!captcha_picture.loadFromData(reinterpret_cast<const uchar*>(captcha.data()),
                                    static_cast<uint>(captcha.size()))) {
    std::fprintf(stderr, "same-work-window: the captcha answer is not a picture\n");
    return 2;
  }
  picture->setPixmap(captcha_picture);
  (new QCheckBox(page))->setGeometry(24, 194, 14, 14);
  (new QCheckBox(page))->setGeometry(115, 194, 14, 14);
  QFont small = font;
  small.setPixelSize(12);
  auto* remember_account = new QLabel(QStringLiteral("记住账号"), page);
  remember_account->setGeometry(42, 192, 48, 16);
  remember_account->setFont(small);
  auto* remember_password = new QLabel(QStringLiteral("记住密码"), page);
  remember_password->setGeometry(132, 192, 48, 16);
  remember_password->setFont(small);
  window.show();
  const int code = app.exec();
  curl_global_cleanup();
  return code;
}
