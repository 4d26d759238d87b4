#include "platform/update_signature.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace rd {
namespace {

std::string b64(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

struct Signed {
  std::string public_key;
  std::string signature;
};

Signed sign(const std::string& data) {
  EXPECT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
  crypto_sign_keypair(pk, sk);
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
  return {b64(pk, sizeof pk), b64(sig, sizeof sig)};
}

TEST(UpdateSignature, AcceptsOnlyTheSignedBytesUnderTheirKey) {
  using namespace std::string_literals;
  const std::string data = "new executable\x01\x02\x00 bytes"s + std::string(5000, 'x');
  const Signed good = sign(data);
  const Signed other = sign(data);  // another vendor key
  std::string tampered = data;
  tampered[3] ^= 1;
  std::string short_sig = good.signature.substr(0, good.signature.size() - 4);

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

TEST(UpdateSignature, ChecksTheWholeFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("rd_sig_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string data(300000, '\x7f');
  const Signed s = sign(data);
  const std::string path = (dir / "update.exe.tmp").string();
  {
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  EXPECT_TRUE(verify_update_file(path, s.public_key, s.signature));
  std::filesystem::resize_file(path, data.size() - 10);
  EXPECT_FALSE(verify_update_file(path, s.public_key, s.signature));
  EXPECT_FALSE(verify_update_file((dir / "missing").string(), s.public_key, s.signature));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rd
