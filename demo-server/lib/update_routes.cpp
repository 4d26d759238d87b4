// SPDX-License-Identifier: MIT
// The update host: the update text (code page 936), the signed download and the
// address the client's connection test opens.
#include "server_impl.h"

namespace demo {

void DemoServer::Impl::install_update_routes() {
  update->Get("/gx.txt", guarded(Target::Update, [this](const httplib::Request&, httplib::Response& res) {
                bool down;
                {
                  std::lock_guard<std::mutex> lock(switches_mutex);
                  down = update_down;
                }
                if (down) {
                  res.status = 404;
                  res.set_content("Not Found\n", "text/plain");
                  return;
                }
                res.set_header("Cache-Control", "no-cache");
                res.set_content(update_text(current_publication(), update_base()), "text/plain; charset=GBK");
              }));
  update->Get(R"(/download/([^/]+))",
              guarded(Target::Update, [this](const httplib::Request& req, httplib::Response& res) {
                Publication pub = current_publication();
                if (req.matches.size() < 2 || req.matches[1].str() != pub.file_name) {
                  res.status = 404;
                  res.set_content("Not Found\n", "text/plain");
                  return;
                }
                // In-memory bytes: the Content-Length is announced, also for HEAD (that of
                // the compressed body when it is served compressed).
                if (pub.gzip && req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos) {
                  res.set_header("Content-Encoding", "gzip");
                  res.set_content(pub.gzip_bytes, "application/octet-stream");
                  return;
                }
                res.set_content(pub.bytes, "application/octet-stream");
              }));
  update->Get("/generate_204",
              guarded(Target::Connectivity, [](const httplib::Request&, httplib::Response& res) { res.status = 204; }));
}

}  // namespace demo
