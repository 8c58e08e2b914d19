#pragma once
// Small file helpers for tests that lay out data folders and stand-in system programs.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testfiles {

inline void writeFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A shell script standing in for a system program (nvidia-smi, lspci, journalctl...).
inline void fakeProgram(const std::filesystem::path& dir, const std::string& name, const std::string& body) {
  namespace fs = std::filesystem;
  writeFile(dir / name, "#!/bin/sh\n" + body + "\n");
  fs::permissions(dir / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace testfiles
