#!/usr/bin/env bash
# Makes the Authenticode fixtures of the Windows signer tests: a throw-away
# RSA root (ca.der), a code-signing certificate under it for
# "C=VN, O=Orvane Test, CN=Orvane Test Signer" (signer.pem), a tiny
# program (unsigned.exe) and the same program signed (signed.exe). The keys
# are thrown away. Needs openssl, osslsigncode and x86_64-w64-mingw32-gcc.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/x.cnf" <<'CNF'
[req]
distinguished_name=dn
[dn]
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
[leaf]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
CNF
openssl req -x509 -new -newkey rsa:2048 -nodes -keyout "$tmp/ca.key" -out "$tmp/ca.pem" -days 36500 \
  -subj "/O=Orvane Test Root/CN=Orvane Test Code Root" -config "$tmp/x.cnf" -extensions ca 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -keyout "$tmp/leaf.key" -out "$tmp/leaf.csr" \
  -subj "/C=VN/O=Orvane Test/CN=Orvane Test Signer" -config "$tmp/x.cnf" 2>/dev/null
openssl x509 -req -in "$tmp/leaf.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -set_serial 2 -out signer.pem \
  -days 36500 -extfile "$tmp/x.cnf" -extensions leaf 2>/dev/null
openssl x509 -in "$tmp/ca.pem" -outform DER -out ca.der
printf '#include <stdio.h>\nint main(void) { puts("hello"); return 0; }\n' >"$tmp/hello.c"
x86_64-w64-mingw32-gcc -O2 -s -o unsigned.exe "$tmp/hello.c"
osslsigncode sign -certs signer.pem -key "$tmp/leaf.key" -n "Orvane test" -in unsigned.exe -out signed.exe >/dev/null
