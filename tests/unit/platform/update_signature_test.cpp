// SPDX-License-Identifier: MIT
#include "platform/update_signature.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <string_view>

namespace rd {
namespace {

// Base64 in the standard alphabet with padding, the form in which the public key and signature are
// passed as text.
std::string b64(const unsigned char* data, std::size_t size) {
  // ENCODED_LEN counts room for the terminating zero that sodium_bin2base64 writes.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

struct Signed {
  std::string public_key;
  std::string signature;
};

// Each call makes a new key pair, so two calls on the same data give different keys and different
// signatures.
Signed sign(const std::string& data) {
  // sodium_init returns 0, or 1 when already initialised, on success and -1 on failure, so >= 0
  // means it is usable.
  EXPECT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
  crypto_sign_keypair(pk, sk);
  // A detached Ed25519 signature: 64 bytes kept apart from the signed data.
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
  return {b64(pk, sizeof pk), b64(sig, sizeof sig)};
}

TEST(UpdateSignature, AcceptsOnlyTheSignedBytesUnderTheirKey) {
  using namespace std::string_literals;
  // The s suffix makes a std::string that keeps the embedded zero and the bytes after it; a plain
  // literal would stop at \x00.
  const std::string data = "new executable\x01\x02\x00 bytes"s + std::string(5000, 'x');
  const Signed good = sign(data);
  const Signed other = sign(data);  // another vendor key
  std::string tampered = data;
  // Flipping the low bit of byte 3 gives a single-bit change.
  tampered[3] ^= 1;
  // The 64-byte signature is 88 Base64 characters; dropping 4 leaves 84, which decode to 63 bytes,
  // one short.
  std::string short_sig = good.signature.substr(0, good.signature.size() - 4);

  // Spaces, tabs or CR LF around the key or signature are trimmed and still verify; 88 asterisks
  // have the right length but are not Base64; swapping key and signature gives texts of the wrong
  // lengths for their roles.
  struct Case {
    const char* what;
    std::string data, key, sig;
    bool ok;
  } cases[] = {
      {"signed bytes", data, good.public_key, good.signature, true},
      {"white space around the texts", data, " " + good.public_key + "\r\n", "\t" + good.signature + " ", true},
      {"one bit changed", tampered, good.public_key, good.signature, false},
      {"one byte cut off", data.substr(0, data.size() - 1), good.public_key, good.signature, false},
      {"another key", data, other.public_key, good.signature, false},
      {"another key's signature", data, good.public_key, other.signature, false},
      {"no signature", data, good.public_key, "", false},
      {"no key", data, "", good.signature, false},
      {"signature too short", data, good.public_key, short_sig, false},
      {"not Base64", data, good.public_key, std::string(88, '*'), false},
      {"key and signature swapped", data, good.signature, good.public_key, false},
  };
  for (const Case& c : cases) EXPECT_EQ(verify_update_signature(c.data, c.key, c.sig), c.ok) << c.what;
}

// The whole data in a single add.
UpdateDigest::Value digest_of(std::string_view data) {
  UpdateDigest d;
  d.add(data.data(), data.size());
  return d.finish();
}

// Signs with a secret key held as raw bytes in a std::string and returns the signature in Base64.
std::string sign_text(const std::string& text, const std::string& secret_key) {
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       reinterpret_cast<const unsigned char*>(secret_key.data()));
  return b64(sig, sizeof sig);
}

TEST(UpdateDigest, IsSha256HoweverTheBytesAreCut) {
  // The published SHA-256 test vectors.
  EXPECT_EQ(digest_hex(digest_of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest_hex(digest_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Fed in pieces of many sizes (as blocks arrive) it equals the digest of the whole.
  std::string data(300000, '\0');
  // Bytes that vary with their position, so a piece added out of place or twice would change the
  // digest.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  UpdateDigest pieces;
  std::size_t at = 0;
  // Piece sizes follow step -> step * 3 % 20011 + 1, that is 1, 4, 13, 40, 121 and so on, so they
  // range from one byte up to 20011 bytes.
  for (std::size_t step = 1; at < data.size(); step = step * 3 % 20011 + 1) {
    // The last piece is cut to what remains of the data.
    const std::size_t n = std::min(step, data.size() - at);
    pieces.add(data.data() + at, n);
    at += n;
  }
  const UpdateDigest::Value whole = digest_of(data);
  EXPECT_EQ(pieces.finish(), whole);
  // finish() starts over.
  pieces.add("abc", 3);
  EXPECT_EQ(pieces.finish(), digest_of("abc"));
  // A single flipped bit in the middle changes the digest.
  data[150000] ^= 1;
  EXPECT_NE(digest_of(data), whole);
}

TEST(UpdateStatement, BindsVersionNameAndDigestInFixedLines) {
  const UpdateDigest::Value d = digest_of("abc");
  // The statement is four fixed lines, each ended by a line feed, with the digest in lower-case
  // hex.
  EXPECT_EQ(update_statement("2.4", "rewrite-desk-2.4", d),
            "Rewrite Desk update\n"
            "version: 2.4\n"
            "file: rewrite-desk-2.4\n"
            "sha256: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");
  // update_statement returns an optional; these inputs give no value: an empty field, or a line
  // feed, carriage return, zero byte, tab or DEL that could add or split a line.
  struct Case {
    const char* what;
    std::string version, name;
  } refused[] = {
      {"no version", "", "f"},
      {"no name", "2.4", ""},
      {"a line break in the version", "2.4\nfile: f", "x"},
      {"a line break in the name", "2.4", "f\nsha256: 00"},
      {"a carriage return", "2.4\r", "f"},
      {"a zero byte", std::string("2.4\0", 4), "f"},
      {"a tab", "2.4", "f\tg"},
      {"DEL", "2.4", "f\x7f"},
  };
  for (const Case& c : refused) EXPECT_FALSE(update_statement(c.version, c.name, d)) << c.what;
  // Code page 936 bytes of a name stay as they are.
  EXPECT_TRUE(update_statement("2.4", "\xb8\xc4\xd0\xb4.exe", d));
}

TEST(UpdateStatement, OnlyTheSignedVersionNameAndFileVerify) {
  ASSERT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  const std::string key = b64(pk, sizeof pk);
  // The secret key as raw bytes, the form sign_text takes.
  const std::string secret(reinterpret_cast<char*>(sk), sizeof sk);
  unsigned char other_pk[crypto_sign_PUBLICKEYBYTES], other_sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(other_pk, other_sk);
  const std::string other_key = b64(other_pk, sizeof other_pk);

  std::string file(40000, 'e');
  // One byte differs from the rest, so the file is not uniform.
  file[100] = '\x01';
  const UpdateDigest::Value digest = digest_of(file);
  // The release is signed as its statement, which names version, file name and digest, not as the
  // file's bytes.
  const std::string signature = sign_text(*update_statement("2.4", "rewrite-desk-2.4", digest), secret);
  // A genuine older release, signed as what it was.
  const std::string old_file = file.substr(0, 30000);
  // The first 30000 bytes stand as a release of their own, genuinely signed as version 2.2.
  const std::string old_signature =
      sign_text(*update_statement("2.2", "rewrite-desk-2.2", digest_of(old_file)), secret);
  std::string tampered = file;
  tampered[20000] ^= 0x20;

  // Every field enters the signed statement: an old release's real signature verifies only with
  // its own version, name and digest, and a signature over the raw file bytes does not verify as a
  // statement.
  struct Case {
    const char* what;
    std::string version, name;
    UpdateDigest::Value digest;
    std::string key, signature;
    bool ok;
  } cases[] = {
      {"as signed", "2.4", "rewrite-desk-2.4", digest, key, signature, true},
      {"the file altered", "2.4", "rewrite-desk-2.4", digest_of(tampered), key, signature, false},
      {"the file cut short", "2.4", "rewrite-desk-2.4", digest_of(file.substr(0, file.size() - 1)), key, signature,
       false},
      {"another version announced", "2.5", "rewrite-desk-2.4", digest, key, signature, false},
      {"the same version written otherwise", "2.4.0", "rewrite-desk-2.4", digest, key, signature, false},
      {"another file name", "2.4", "rewrite-desk-2.4.exe", digest, key, signature, false},
      {"an old release announced as new", "9.9", "rewrite-desk-2.2", digest_of(old_file), key, old_signature, false},
      {"an old release under the new name", "2.4", "rewrite-desk-2.4", digest_of(old_file), key, old_signature, false},
      {"an old release as it was", "2.2", "rewrite-desk-2.2", digest_of(old_file), key, old_signature, true},
      {"another vendor's key", "2.4", "rewrite-desk-2.4", digest, other_key, signature, false},
      {"no signature", "2.4", "rewrite-desk-2.4", digest, key, "", false},
      {"a signature of the file's bytes", "2.4", "rewrite-desk-2.4", digest, key, sign_text(file, secret), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(verify_update_statement(c.version, c.name, c.digest, c.key, c.signature), c.ok) << c.what;
}

}  // namespace
}  // namespace rd
