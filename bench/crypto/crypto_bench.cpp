// Throughput of the checksums, digests and ciphers beside zlib's
// crc32 and OpenSSL's libcrypto in the same run. Each buffer benchmark sets the
// bytes processed and reports a decimal "MB/s" counter; PBKDF2 reports the time
// of one derivation at the archive's parameters (1000 rounds, 8-byte salt, 34 bytes).
//
// The target core has no AES or SHA instructions, so OpenSSL runs with AES-NI, PCLMULQDQ, their
// vector forms VAES and VPCLMULQDQ, and the SHA extensions masked off (OPENSSL_ia32cap, read when libcrypto loads: the program starts
// itself again with it set); its vector code stays, as the target has its vector unit too.
// A mask already in the environment is kept (OPENSSL_ia32cap= empty: OpenSSL's own choice).
// The *_vs_openssl benchmarks time ours and OpenSSL's on the same bytes in turn and report
// the median of the ratios ("x_openssl", above 1 when ours is faster): on a shared host the
// load changes between two separately timed benchmarks, not within one pair.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "aes.h"
#include "crc.h"
#include "pbkdf2.h"
#include "sha1.h"

namespace {

std::vector<uint8_t> buffer(size_t n) {
  std::vector<uint8_t> b(n);
  std::mt19937 rng(1);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

void set_rate(benchmark::State& state, size_t bytes_per_iteration) {
  const auto total = static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes_per_iteration);
  state.SetBytesProcessed(total);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(total) / 1e6,
                                              benchmark::Counter::kIsRate);
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(64)->Arg(1024)->Arg(65536)->Arg(1 << 20); }

// Runs ours and theirs alternately (which goes first alternates too) and sets the median of
// time(theirs) / time(ours); bytes, when given, is what each of them processes.
template <class Ours, class Theirs>
void compare(benchmark::State& state, size_t bytes, Ours ours, Theirs theirs) {
  using clock = std::chrono::steady_clock;
  std::vector<double> ratios;
  bool ours_first = true;
  for (auto _ : state) {
    const auto t0 = clock::now();
    if (ours_first) ours(); else theirs();
    const auto t1 = clock::now();
    if (ours_first) theirs(); else ours();
    const auto t2 = clock::now();
    const double first = std::chrono::duration<double>(t1 - t0).count();
    const double second = std::chrono::duration<double>(t2 - t1).count();
    ratios.push_back(ours_first ? second / first : first / second);
    ours_first = !ours_first;
  }
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  state.counters["x_openssl"] = ratios[ratios.size() / 2];
  if (bytes > 0) set_rate(state, 2 * bytes);
}

// ---- CRC --------------------------------------------------------------------

void BM_crc16_ccitt(benchmark::State& state) {
  const auto b = buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(crc16_ccitt(b.data(), b.size()));
  set_rate(state, b.size());
}
BENCHMARK(BM_crc16_ccitt)->Apply(sizes);

void BM_crc16_ccitt_lsb(benchmark::State& state) {
  const auto b = buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(crc16_ccitt_lsb_accu(b.data(), b.size(), 0xFFFF));
  set_rate(state, b.size());
}
BENCHMARK(BM_crc16_ccitt_lsb)->Apply(sizes);

void BM_crc16_ibm(benchmark::State& state) {
  const auto b = buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(crc16_ibm_accu(b.data(), b.size(), 0));
  set_rate(state, b.size());
}
BENCHMARK(BM_crc16_ibm)->Apply(sizes);

void BM_crc32_bsd(benchmark::State& state) {
  const auto b = buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(crc32_bsd(b.data(), b.size()));
  set_rate(state, b.size());
}
BENCHMARK(BM_crc32_bsd)->Apply(sizes);

// zlib's crc32 is the same polynomial with inversion at start and end.
void BM_zlib_crc32(benchmark::State& state) {
  const auto b = buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32(0L, b.data(), static_cast<uInt>(b.size())));
  }
  set_rate(state, b.size());
}
BENCHMARK(BM_zlib_crc32)->Apply(sizes);

// ---- SHA-1 --------------------------------------------------------------------

void BM_sha1(benchmark::State& state) {
  const auto b = buffer(static_cast<size_t>(state.range(0)));
  uint8_t d[SHA1_DIGEST_SIZE];
  for (auto _ : state) {
    SHA1(d, b.data(), b.size());
    benchmark::DoNotOptimize(d);
  }
  set_rate(state, b.size());
}
BENCHMARK(BM_sha1)->Apply(sizes);

void BM_openssl_sha1(benchmark::State& state) {
  const auto b = buffer(static_cast<size_t>(state.range(0)));
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_Digest(b.data(), b.size(), d, &len, EVP_sha1(), nullptr);
    benchmark::DoNotOptimize(d);
  }
  set_rate(state, b.size());
}
BENCHMARK(BM_openssl_sha1)->Apply(sizes);

void BM_sha1_vs_openssl(benchmark::State& state) {
  const auto b = buffer(static_cast<size_t>(state.range(0)));
  uint8_t d[SHA1_DIGEST_SIZE];
  unsigned char od[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  compare(
      state, b.size(),
      [&] {
        SHA1(d, b.data(), b.size());
        benchmark::DoNotOptimize(d);
      },
      [&] {
        EVP_Digest(b.data(), b.size(), od, &len, EVP_sha1(), nullptr);
        benchmark::DoNotOptimize(od);
      });
}
BENCHMARK(BM_sha1_vs_openssl)->Arg(1024)->Arg(1 << 20);

// ---- AES-128-CTR --------------------------------------------------------------

const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t kIv[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
                         0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};

void BM_aes128_ctr(benchmark::State& state) {
  auto b = buffer(static_cast<size_t>(state.range(0)));
  AES_ctx ctx;
  AES_init_ctx(&ctx, kKey);
  AES_ctx_set_iv(&ctx, kIv);
  for (auto _ : state) {
    AES_CTR_xcrypt_buffer(&ctx, b.data(), b.size());
    benchmark::ClobberMemory();
  }
  set_rate(state, b.size());
}
BENCHMARK(BM_aes128_ctr)->Apply(sizes);

// The archive's way: the caller sets the counter block before each 16-byte block.
void BM_aes128_ctr_per_block(benchmark::State& state) {
  auto b = buffer(static_cast<size_t>(state.range(0)));
  AES_ctx ctx;
  AES_init_ctx(&ctx, kKey);
  for (auto _ : state) {
    uint8_t iv[16] = {};
    for (size_t off = 0; off < b.size(); off += 16) {
      ++iv[0];
      AES_ctx_set_iv(&ctx, iv);
      AES_CTR_xcrypt_buffer(&ctx, b.data() + off, b.size() - off < 16 ? b.size() - off : 16);
    }
    benchmark::ClobberMemory();
  }
  set_rate(state, b.size());
}
BENCHMARK(BM_aes128_ctr_per_block)->Apply(sizes);

void BM_openssl_aes128_ctr(benchmark::State& state) {
  auto b = buffer(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(b.size());
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_128_ctr(), nullptr, kKey, kIv);
  int len = 0;
  for (auto _ : state) {
    EVP_EncryptUpdate(c, out.data(), &len, b.data(), static_cast<int>(b.size()));
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(c);
  set_rate(state, b.size());
}
BENCHMARK(BM_openssl_aes128_ctr)->Apply(sizes);

void BM_aes128_ctr_vs_openssl(benchmark::State& state) {
  auto b = buffer(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(b.size());
  AES_ctx ctx;
  AES_init_ctx(&ctx, kKey);
  AES_ctx_set_iv(&ctx, kIv);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_128_ctr(), nullptr, kKey, kIv);
  int len = 0;
  compare(
      state, b.size(),
      [&] {
        AES_CTR_xcrypt_buffer(&ctx, b.data(), b.size());
        benchmark::ClobberMemory();
      },
      [&] {
        EVP_EncryptUpdate(c, out.data(), &len, b.data(), static_cast<int>(b.size()));
        benchmark::ClobberMemory();
      });
  EVP_CIPHER_CTX_free(c);
}
BENCHMARK(BM_aes128_ctr_vs_openssl)->Arg(1024)->Arg(1 << 20);

// ---- PBKDF2-HMAC-SHA1, 1000 rounds, 8-byte salt, 34 bytes (2 blocks) -----------

const uint8_t kSalt[PBKDF2_ARCHIVE_SALT] = {1, 2, 3, 4, 5, 6, 7, 8};

void BM_pbkdf2_1000(benchmark::State& state) {
  uint8_t out[PBKDF2_ARCHIVE_OUTPUT];
  for (auto _ : state) {
    pbkdf2("benchmark password", kSalt, sizeof kSalt, PBKDF2_ARCHIVE_ITERATIONS, out, sizeof out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_pbkdf2_1000)->Unit(benchmark::kMicrosecond);

void BM_openssl_pbkdf2_1000(benchmark::State& state) {
  unsigned char out[PBKDF2_ARCHIVE_OUTPUT];
  for (auto _ : state) {
    PKCS5_PBKDF2_HMAC_SHA1("benchmark password", 18, kSalt, sizeof kSalt,
                           static_cast<int>(PBKDF2_ARCHIVE_ITERATIONS), sizeof out, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_openssl_pbkdf2_1000)->Unit(benchmark::kMicrosecond);

// Every compression of a derivation is one block (HMAC over short inputs).
void BM_pbkdf2_1000_vs_openssl(benchmark::State& state) {
  uint8_t out[PBKDF2_ARCHIVE_OUTPUT];
  compare(
      state, 0,
      [&] {
        pbkdf2("benchmark password", kSalt, sizeof kSalt, PBKDF2_ARCHIVE_ITERATIONS, out, sizeof out);
        benchmark::DoNotOptimize(out);
      },
      [&] {
        PKCS5_PBKDF2_HMAC_SHA1("benchmark password", 18, kSalt, sizeof kSalt,
                               static_cast<int>(PBKDF2_ARCHIVE_ITERATIONS), sizeof out, out);
        benchmark::DoNotOptimize(out);
      });
}
BENCHMARK(BM_pbkdf2_1000_vs_openssl)->Unit(benchmark::kMicrosecond);

}  // namespace

// First word CPUID(1) ECX:EDX: bits 57 (AES-NI) and 33 (PCLMULQDQ). Second word CPUID(7)
// ECX:EBX: bits 29 (SHA), 41 (VAES) and 42 (VPCLMULQDQ).
constexpr const char* OPENSSL_MASK = "~0x200000200000000:~0x60020000000";

int main(int argc, char** argv) {
  if (getenv("OPENSSL_ia32cap") == nullptr) {
    if (setenv("OPENSSL_ia32cap", OPENSSL_MASK, 1) == 0) execv("/proc/self/exe", argv);
    perror("crypto_bench: cannot start again with OPENSSL_ia32cap set");
    return 1;
  }
  benchmark::AddCustomContext("OPENSSL_ia32cap", getenv("OPENSSL_ia32cap"));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
