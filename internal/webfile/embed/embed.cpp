// Build-time tool: writes every file of a folder (the web app) into one C++
// source as byte arrays, sorted by name, and a depfile naming each file and
// folder it read, so that a changed, added or removed file rebuilds it.
//
//   orvane_webfile_embed <folder> <output.cpp> <depfile>
//
// Names beginning with "." (editor and system leftovers) are skipped, at any
// depth; everything else is taken as it is.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string name;  // relative, "/" separators
  fs::path path;
};

bool Hidden(const fs::path& rel) {
  for (const auto& part : rel) {
    std::string s = part.string();
    if (!s.empty() && s[0] == '.') return true;
  }
  return false;
}

// A path as a depfile wants it: spaces, "#" and "$" escaped.
std::string DepPath(const fs::path& p) {
  std::string out;
  for (char c : p.generic_string()) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

std::string CString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool Write(const fs::path& path, const std::string& text) {
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

// Left alone when it already holds text, so that a folder touched without a
// change compiles nothing (the build re-checks the output's time).
bool WriteIfChanged(const fs::path& path, const std::string& text) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (old == text) return true;
    }
  }
  return Write(path, text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: orvane_webfile_embed <folder> <output.cpp> <depfile>\n";
    return 2;
  }
  const fs::path root = fs::absolute(argv[1]);
  const fs::path output = argv[2];
  const fs::path depfile = argv[3];

  std::vector<Entry> files;
  std::vector<fs::path> folders = {root};
  std::error_code ec;
  if (fs::is_directory(root, ec)) {
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      fs::path rel = it->path().lexically_relative(root);
      if (Hidden(rel)) {
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      if (it->is_directory()) {
        folders.push_back(it->path());
      } else if (it->is_regular_file()) {
        files.push_back({rel.generic_string(), it->path()});
      }
    }
  }
  if (ec) {
    std::cerr << "orvane_webfile_embed: " << root << ": " << ec.message() << "\n";
    return 1;
  }
  std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

  std::ostringstream src;
  src << "// Generated at build time from the web app's folder; do not edit.\n"
         "#include \"internal/webfile/builtin.h\"\n\n"
         "namespace orvane::webfile::builtin {\nnamespace {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    std::ifstream in(files[i].path, std::ios::binary);
    if (!in) {
      std::cerr << "orvane_webfile_embed: cannot read " << files[i].path << "\n";
      return 1;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    src << "const unsigned char f" << i << "[] = {";
    if (data.empty()) src << "0";
    for (size_t k = 0; k < data.size(); ++k) {
      if (k % 24 == 0) src << "\n";
      src << static_cast<unsigned>(static_cast<unsigned char>(data[k])) << ",";
    }
    src << "};\nconstexpr size_t n" << i << " = " << data.size() << ";\n";
  }
  src << "}  // namespace\n\nconst Entry kFiles[] = {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    src << "    {" << CString(files[i].name) << ", f" << i << ", n" << i << "},\n";
  }
  if (files.empty()) src << "    {nullptr, nullptr, 0},\n";
  src << "};\nconst size_t kCount = " << files.size() << ";\n\n}  // namespace orvane::webfile::builtin\n";

  if (!WriteIfChanged(output, src.str())) {
    std::cerr << "orvane_webfile_embed: cannot write " << output << "\n";
    return 1;
  }
  std::ostringstream dep;
  dep << DepPath(output) << ":";
  for (const auto& f : files) dep << " \\\n  " << DepPath(f.path);
  for (const auto& d : folders) dep << " \\\n  " << DepPath(d);
  dep << "\n";
  if (!Write(depfile, dep.str())) {
    std::cerr << "orvane_webfile_embed: cannot write " << depfile << "\n";
    return 1;
  }
  return 0;
}
