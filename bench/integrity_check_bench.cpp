// The local integrity check over 1 GiB of page-cached client files, against the least any check
// must do: one thread hashing the same files with OpenSSL's SHA-256 in 1 MiB reads. Both run in
// the same process, on the same files, alternately; the best of several rounds is kept.
//
//   build/native/bench/integrity_check_bench [MiB]      (default 1024)
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "integrity/integrity_check.h"
#include "platform/ecdsa.h"
#include "tools/publish/publish.h"

namespace fs = std::filesystem;

namespace {

// Builds a temporary client folder of random files, describes it in a manifest signed with a
// freshly generated key, then times CheckIntegrity and a plain hashing loop over that folder. The
// order matters: the files must be complete before the manifest is built, and manifest and
// signature must be on disk before the first check. An untimed hashing pass comes before the
// rounds so that the first timed one does not pay for loading the files.
double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void WriteRandomFile(const fs::path& path, std::size_t size, std::mt19937_64& rng) {
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::ofstream out(path, std::ios::binary);
  for (std::size_t done = 0; done < size;) {
    for (auto& v : block) {
      v = rng();
    }
    // The last write is cut to what is left, so the file gets exactly the requested size even when
    // that is no multiple of the block.
    const std::size_t n = std::min(size - done, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

// The reference: OpenSSL SHA-256, one thread, 1 MiB reads, every file in turn.
void HashAllWithOpenSsl(const std::vector<fs::path>& files) {
  std::vector<unsigned char> buffer(1 << 20);
  // One context serves every file; EVP_DigestInit_ex starts a new digest in it each time.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (const auto& file : files) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    // Skipping a file would shrink the reference's work and distort the ratio, so the run ends
    // here.
    if (f == nullptr) {
      std::abort();
    }
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
      EVP_DigestUpdate(ctx, buffer.data(), n);
    }
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    std::fclose(f);
  }
  EVP_MD_CTX_free(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t totalMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const std::size_t fileMiB = 16;
  // The division rounds down: 100 MiB gives 6 files, 96 MiB in all. Below 16, or for an argument
  // that is not a number (strtoul gives 0), one file remains.
  const std::size_t count = std::max<std::size_t>(1, totalMiB / fileMiB);

  const fs::path root =
      fs::temp_directory_path() / ("morvane-integrity-bench-" + std::to_string(::getpid()));
  const fs::path client = root / "client";
  fs::create_directories(client / "packs");
  if (fs::space(root).available < (totalMiB + 64) << 20) {
    std::fprintf(stderr, "not enough free space under %s\n", root.c_str());
    return 1;
  }
  // The fixed seed gives the same file contents on every run.
  std::mt19937_64 rng(42);
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < count; ++i) {
    files.push_back(client / "packs" / ("pack" + std::to_string(i) + ".bin"));
    WriteRandomFile(files.back(), fileMiB << 20, rng);
  }

  const auto key = morvane::platform::EcdsaP256GenerateKey();
  const std::string manifest = morvane::publish::BuildManifest(client);
  {
    // Each temporary stream closes at the end of its statement, so both files are fully written
    // before CheckIntegrity opens them. They lie beside the client folder, not inside it.
    std::ofstream(root / "manifest.bin", std::ios::binary) << manifest;
    std::ofstream(root / "manifest.sig", std::ios::binary) << morvane::publish::SignatureText(
        key.privateKeyPkcs8, morvane::platform::AsBytes(manifest));
  }

  HashAllWithOpenSsl(files);  // bring every file into the page cache
  double best = 1e9;
  double bestReference = 1e9;
  for (int round = 0; round < 5; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    HashAllWithOpenSsl(files);
    bestReference = std::min(bestReference, Seconds(std::chrono::steady_clock::now() - t0));

    t0 = std::chrono::steady_clock::now();
    const auto result = morvane::integrity::CheckIntegrity(
        client, root / "manifest.bin", root / "manifest.sig", key.publicKeySpki);
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - t0));
    // A failed check may have stopped early, so its time would mean nothing.
    if (!result.success) {
      std::fprintf(stderr, "check failed: %s\n", result.message.c_str());
      return 1;
    }
  }
  fs::remove_all(root);

  // Computed from the files really written, not from the requested size.
  const double gib = static_cast<double>(count * fileMiB) / 1024.0;
  std::printf("files: %zu x %zu MiB (%.2f GiB), page-cached\n", count, fileMiB, gib);
  // The factor turns GiB into GB of 10^9 bytes: 1 GiB in 0.5 s prints as 2.15 GB/s.
  std::printf("reference (OpenSSL SHA-256, 1 thread, 1 MiB reads): %.3f s  (%.2f GB/s)\n",
              bestReference, gib * 1.073741824 / bestReference);
  std::printf("CheckIntegrity:                                     %.3f s  (%.2f GB/s)\n", best,
              gib * 1.073741824 / best);
  std::printf("ratio CheckIntegrity / reference: %.3f\n", best / bestReference);
  return 0;
}
