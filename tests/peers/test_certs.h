// A throw-away certificate authority and server certificates for TLS tests,
// made with the openssl program in a fresh temporary folder. Header-only;
// tests only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvane::peers {

struct TestCerts {
  std::string dir;
  std::string ca;         // CA certificate file
  std::string ca_pem;     // its PEM text
  std::string cert, key;  // for localhost, mail.test, 127.0.0.1 and ::1
  bool ok = false;

  static std::string Slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  static TestCerts Make() {
    TestCerts c;
    char tmpl[] = "/tmp/orvane-certs-XXXXXX";
    if (!::mkdtemp(tmpl)) return c;
    c.dir = tmpl;
    c.ca = c.dir + "/ca.pem";
    c.cert = c.dir + "/server.pem";
    c.key = c.dir + "/server.key";
    const std::string d = c.dir;
    const std::string cmd =
        "cd " + d +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem"
        " -days 2 -subj '/CN=Orvane Test CA' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr"
        " -subj '/CN=mail.test' -addext 'subjectAltName=DNS:localhost,DNS:mail.test,IP:127.0.0.1,IP:::1'"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
        " -copy_extensions copy";
    const std::string quiet = "(" + cmd + ") >" + d + "/openssl.log 2>&1";
    c.ok = std::system(quiet.c_str()) == 0;
    if (c.ok) c.ca_pem = Slurp(c.ca);
    return c;
  }

  void Remove() const {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace orvane::peers
