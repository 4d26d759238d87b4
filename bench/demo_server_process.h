// SPDX-License-Identifier: MIT
#pragma once
// The demo server as a child process of a benchmark: started on free ports with its
// data in a folder of the benchmark's, its ready line read back as fields
// (site_root, update_url, ca_file, ...), stopped when the object goes.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_launch.h"

namespace rd::bench {

class DemoServerProcess {
 public:
  // Starts `program` with --data-dir `data_dir` (made when missing) and `extra`
  // arguments, its ready line going to `data_dir`-ready.txt; ready() tells whether
  // it said it was ready within 30 s.
  DemoServerProcess(const std::string& program, const std::string& data_dir, const std::vector<std::string>& extra) {
    std::error_code made;
    std::filesystem::create_directories(data_dir, made);
    const std::string ready_file = data_dir + "-ready.txt";
    std::vector<std::string> args{"demo-server", "--data-dir", data_dir};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      std::freopen(ready_file.c_str(), "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    for (int i = 0; i < 300 && fields_.empty() && pid_ > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::ifstream in(ready_file);
      std::string line;
      if (!std::getline(in, line) || line.rfind("DEMO-SERVER-READY ", 0) != 0) continue;
      std::size_t pos = 0;
      while (pos < line.size()) {
        std::size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        const std::string field = line.substr(pos, end - pos);
        const std::size_t eq = field.find('=');
        if (eq != std::string::npos) fields_[field.substr(0, eq)] = field.substr(eq + 1);
        pos = end + 1;
      }
    }
  }
  ~DemoServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      rd::wait_for_process(pid_);
    }
  }
  DemoServerProcess(const DemoServerProcess&) = delete;
  DemoServerProcess& operator=(const DemoServerProcess&) = delete;

  bool ready() const { return !fields_.empty(); }
  // A field of the ready line ("" when it has none).
  std::string field(const std::string& name) const {
    const auto it = fields_.find(name);
    return it == fields_.end() ? std::string() : it->second;
  }

 private:
  pid_t pid_ = -1;
  std::map<std::string, std::string> fields_;
};

}  // namespace rd::bench
