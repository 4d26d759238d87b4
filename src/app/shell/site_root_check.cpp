// SPDX-License-Identifier: MIT
#include "app/shell/site_root_check.h"

#include "app/ui/qt_text.h"
#include "app/ui/ui_services.h"
#include "platform/settings.h"

namespace rd::app {

// An empty address is shown as a placeholder, so the line after the colon is never blank.
QString insecure_site_root_message(const QString& site_root) {
  return QStringLiteral(
             "服务网站的地址不是 https 地址，登录密码会以明文传输，程序无法使用该地址：\n%1\n"
             "请检查设置（REWRITE_DESK_SITE_ROOT）后重新启动。")
      .arg(site_root.isEmpty() ? QStringLiteral("（空）") : site_root);
}

bool site_root_accepted() {
  const Text root = settings::site_root();
  // The box is shown only when is_https_url rejects the configured root. qstr turns the Text into
  // the message's QString.
  if (settings::is_https_url(root)) return true;
  message_box({insecure_site_root_message(qstr(root)), QStringLiteral("信息："), BoxIcon::Warning, BoxButtons::Ok});
  return false;
}

}  // namespace rd::app
