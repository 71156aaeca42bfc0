// The ordered hashing pool: results reach the caller in index order whatever order the jobs
// end in, a job's error surfaces at its own place, a stop leaves no job running, and the
// results waiting at any time stay few. The integrity check over many files with several
// faults names the same first fault with one worker as with eight, and takes the digest of a
// held file instead of reading it.
#include "integrity/parallel_hash.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "integrity/held_files.h"
#include "integrity/integrity_check.h"
#include "integrity/manifest.h"
#include "platform/ecdsa.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/time_limit.h"
#include "tools/publish/publish.h"

namespace morvane::integrity {
namespace {

namespace fs = std::filesystem;

TEST(HashWorkerCount, SequentialOnADriveWithASeekPenalty) {
  struct Row {
    std::optional<bool> seekPenalty;
    int processors;
    int workers;
  };
  const Row rows[] = {
      {true, 8, 1},          {true, 1, 1},  {false, 4, 4}, {std::nullopt, 4, 4},
      {std::nullopt, 64, 8}, {false, 1, 1}, {false, 0, 1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(HashWorkerCount(r.seekPenalty, r.processors), r.workers)
        << (r.seekPenalty ? (*r.seekPenalty ? "seek penalty" : "none") : "unknown") << ", "
        << r.processors << " processors";
  }
}

// Jobs that end out of order (later indices sooner), recording what the caller saw.
struct Walk {
  std::mutex lock;
  std::vector<std::size_t> applied;
  std::vector<std::string> events;  // "job i" and "apply i", in the order they happened
  std::atomic<std::size_t> appliedCount{0};
  std::atomic<std::size_t> mostAhead{0};

  void Run(std::size_t count, int workers, std::size_t failAt = SIZE_MAX,
           std::size_t stopAt = SIZE_MAX) {
    HashInOrder(
        count, workers,
        [&](std::size_t i, std::span<std::uint8_t> buffer, HashedFile& out) {
          EXPECT_EQ(buffer.size(), kHashBufferBytes);
          const std::size_t ahead = i - std::min(i, appliedCount.load());
          std::size_t seen = mostAhead.load();
          while (ahead > seen && !mostAhead.compare_exchange_weak(seen, ahead)) {
          }
          std::this_thread::sleep_for(std::chrono::microseconds((count - i) % 7 * 50));
          {
            std::lock_guard<std::mutex> hold(lock);
            events.push_back("job " + std::to_string(i));
          }
          if (i == failAt) {
            throw platform::IoError("cannot read " + std::to_string(i));
          }
          out.present = true;
          out.digest[0] = static_cast<std::uint8_t>(i);
        },
        [&](std::size_t i, HashedFile& result) {
          EXPECT_TRUE(result.present);
          EXPECT_EQ(result.digest[0], static_cast<std::uint8_t>(i));
          std::lock_guard<std::mutex> hold(lock);
          applied.push_back(i);
          events.push_back("apply " + std::to_string(i));
          appliedCount = i + 1;
          return i != stopAt;
        });
  }
};

// A pool that deadlocks would otherwise hold the whole program until the runner's own limit.
constexpr std::chrono::seconds kPoolLimit{60};

std::vector<std::size_t> Upto(std::size_t n) {
  std::vector<std::size_t> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(i);
  return v;
}

TEST(HashInOrder, AppliesInIndexOrderWithAFewResultsAhead) {
  const test::TimeLimit limit(kPoolLimit, "the hashing pool");
  for (const int workers : {1, 2, 3, 8}) {
    Walk walk;
    walk.Run(500, workers);
    EXPECT_EQ(walk.applied, Upto(500)) << workers << " workers";
    EXPECT_LE(walk.mostAhead.load(), static_cast<std::size_t>(workers) * 32) << workers;
  }
  Walk none;
  none.Run(0, 4);
  EXPECT_TRUE(none.events.empty());
}

// While the first result is not taken, the workers fill the ring and no more: its last slot is
// the one that item 0 will need again for item `slots`, so starting that item early would
// overwrite a result nobody has taken yet. Item 0 holds the line until every other item that
// fits has ended, then gives the workers time to overreach before it looks.
TEST(HashInOrder, NoJobStartsPastTheRingWhileTheFirstResultWaits) {
  const test::TimeLimit limit(kPoolLimit, "the hashing pool");
  for (const int workers : {2, 8}) {
    const std::size_t slots = static_cast<std::size_t>(workers) * 32;
    std::mutex lock;
    std::condition_variable ended;
    std::size_t endedOthers = 0;
    std::atomic<std::size_t> highestStarted{0};
    std::size_t highestWhileHeld = 0;
    HashInOrder(
        slots * 3, workers,
        [&](std::size_t i, std::span<std::uint8_t>, HashedFile& out) {
          std::size_t seen = highestStarted.load();
          while (i > seen && !highestStarted.compare_exchange_weak(seen, i)) {
          }
          out.present = true;
          out.digest[0] = static_cast<std::uint8_t>(i);
          std::unique_lock<std::mutex> hold(lock);
          if (i != 0) {
            ++endedOthers;
            ended.notify_all();
            return;
          }
          EXPECT_TRUE(ended.wait_for(hold, std::chrono::seconds(20),
                                     [&] { return endedOthers >= slots - 1; }))
              << "items 1 to " << slots - 1 << " did not all run while item 0 was held";
          hold.unlock();
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          highestWhileHeld = highestStarted.load();
        },
        [&](std::size_t i, HashedFile& result) {
          EXPECT_EQ(result.digest[0], static_cast<std::uint8_t>(i)) << "item " << i;
          return true;
        });
    EXPECT_EQ(highestWhileHeld, slots - 1) << workers << " workers";
  }
}

TEST(HashInOrder, OneWorkerRunsEachJobRightBeforeItsApply) {
  const test::TimeLimit limit(kPoolLimit, "the hashing pool");
  Walk walk;
  walk.Run(4, 1);
  EXPECT_EQ(walk.events, (std::vector<std::string>{"job 0", "apply 0", "job 1", "apply 1", "job 2",
                                                   "apply 2", "job 3", "apply 3"}));
}

TEST(HashInOrder, AJobsErrorSurfacesAtItsPlaceAndAStopEndsTheWalk) {
  const test::TimeLimit limit(kPoolLimit, "the hashing pool");
  for (const int workers : {1, 4, 8}) {
    Walk failing;
    EXPECT_THROW(failing.Run(300, workers, 120), platform::IoError);
    EXPECT_EQ(failing.applied, Upto(120)) << workers << " workers";

    Walk stopping;
    stopping.Run(300, workers, SIZE_MAX, 77);
    EXPECT_EQ(stopping.applied, Upto(78)) << workers << " workers";
    // Jobs already started may end, but nothing runs on once the call has returned.
    const std::size_t events = stopping.events.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stopping.events.size(), events);
  }
}

// --- the integrity check over many files -------------------------------------------------

const platform::EcdsaKeyPair& Key() {
  static const platform::EcdsaKeyPair key = platform::EcdsaP256GenerateKey();
  return key;
}

std::string Content(int i) { return "file " + std::to_string(i) + std::string(i % 97, 'x'); }

std::string Path(int i) { return "d" + std::to_string(i % 13) + "/f" + std::to_string(i) + ".bin"; }

// 400 listed files, signed; the manifest lists them in an order unlike the folder's.
struct ManyFiles {
  static constexpr int kCount = 400;
  test::TempDir tmp;
  fs::path client = tmp / "client";
  ManyFiles() {
    std::vector<publish::ManifestFile> listed;
    for (int k = 0; k < kCount; ++k) {
      const int i = (k * 151) % kCount;
      const std::string content = Content(i);
      test::WriteFileText(client / platform::PathFromUtf8(Path(i)), content);
      listed.push_back({Path(i), static_cast<std::int64_t>(content.size()),
                        platform::ToHex(platform::Sha256Of(platform::AsBytes(content)))});
    }
    const std::string manifest = publish::ManifestText(listed);
    test::WriteFileText(tmp / "manifest.bin", manifest);
    test::WriteFileText(tmp / "manifest.sig",
                        publish::SignatureText(Key().privateKeyPkcs8, platform::AsBytes(manifest)));
  }
  // As the check and the run name it (ClientFilePath), which is how held files are matched.
  fs::path File(int i) const { return ClientFilePath(client, Path(i)); }
  IntegrityResult Check(const HeldFiles* held = nullptr) const {
    return CheckIntegrity(client, tmp / "manifest.bin", tmp / "manifest.sig", Key().publicKeySpki,
                          held);
  }
};

struct WorkersOverride {
  explicit WorkersOverride(int workers) { OverrideHashWorkers(workers); }
  ~WorkersOverride() { OverrideHashWorkers(0); }
};

TEST(CheckIntegrityManyFiles, TheFirstFaultInManifestOrderWhateverTheWorkers) {
  const test::TimeLimit limit(kPoolLimit, "the integrity check's hashing pool");
  // Manifest position k holds file (k * 151) % 400.
  const auto at = [](int k) { return (k * 151) % ManyFiles::kCount; };
  struct Row {
    const char* name;
    std::vector<int> modified;  // manifest positions
    std::vector<int> missing;
    bool unlisted;
    std::string message;
  };
  const Row rows[] = {
      {"clean", {}, {}, false, "Integrity verified."},
      {"late modified, later missing",
       {390},
       {399},
       false,
       "Modified/corrupt file: " + Path(at(390))},
      {"missing before modified",
       {250, 300},
       {7},
       true,
       "A protected file is missing: " + Path(at(7))},
      {"several modified", {398, 3, 200}, {}, false, "Modified/corrupt file: " + Path(at(3))},
      {"the very first", {0}, {1}, true, "Modified/corrupt file: " + Path(at(0))},
      {"unlisted only after every listed file",
       {},
       {},
       true,
       "Unauthorized file detected in the client: zz.txt"},
  };
  for (const Row& row : rows) {
    ManyFiles fixture;
    for (const int k : row.modified) test::WriteFileText(fixture.File(at(k)), "changed");
    for (const int k : row.missing) fs::remove(fixture.File(at(k)));
    if (row.unlisted) test::WriteFileText(fixture.client / "zz.txt", "?");
    for (const int workers : {1, 2, 8}) {
      const WorkersOverride forced(workers);
      EXPECT_EQ(fixture.Check().message, row.message) << row.name << ", " << workers;
    }
  }
}

HeldFile Hold(const fs::path& path, std::optional<std::string> content = std::nullopt) {
  HeldFile held;
  held.file = platform::File::OpenRead(path, platform::FileShare::Read);
  held.stamp = held.file.Stamp();
  const platform::Bytes bytes =
      content ? platform::Bytes(content->begin(), content->end()) : platform::ReadAllBytes(path);
  held.digest = platform::Sha256Of(bytes);
  held.hashed = true;
  return held;
}

TEST(CheckIntegrityManyFiles, AHeldFileIsJudgedByItsDigestAndNotReadAgain) {
  const test::TimeLimit limit(kPoolLimit, "the integrity check's hashing pool");
  ManyFiles fixture;
  const WorkersOverride forced(4);
  HeldFiles held;
  for (int i = 0; i < ManyFiles::kCount; ++i) held.push_back(Hold(fixture.File(i)));
  EXPECT_EQ(fixture.Check(&held).message, "Integrity verified.");

  // A digest that is not the file's, held unchanged, is what the check judges.
  held[17] = Hold(fixture.File(17), "something else");
  EXPECT_EQ(fixture.Check(&held).message, "Modified/corrupt file: " + Path(17));
  EXPECT_EQ(fixture.Check().message, "Integrity verified.") << "read again without the held set";
}

// The map the update run proved is taken instead of parsing the copy only while the copy holds
// exactly the bytes it was parsed from; any other copy is verified and judged itself.
TEST(CheckIntegrityManyFiles, AProvenMapIsTakenOnlyWhileTheCopyHoldsItsBytes) {
  const test::TimeLimit limit(kPoolLimit, "the integrity check's hashing pool");
  ManyFiles fixture;
  const std::string copy = test::ReadFileText(fixture.tmp / "manifest.bin");
  std::string otherDigest = copy;
  otherDigest.replace(otherDigest.rfind('|') + 1, 1,
                      otherDigest[otherDigest.rfind('|') + 1] == '0' ? "1" : "0");
  struct Row {
    const char* name;
    std::string proven;  // the text the map was parsed from
    std::string onDisk;  // the copy the check finds, with its own signature unless noted
    bool signOnDisk;
    std::string message;
  };
  const std::string badSignature =
      "The manifest signature is NOT valid. Files have been tampered with.";
  const Row rows[] = {
      {"the same bytes", copy, copy, true, "Integrity verified."},
      {"the copy changed after the run", copy, otherDigest, false, badSignature},
      {"the copy cut short", copy, copy.substr(0, copy.size() - 1), false, badSignature},
      {"the copy grown by a line", copy, copy + "zz.txt|1|00\n", false, badSignature},
      {"another signed copy: judged by its own entries", otherDigest, copy, true,
       "Integrity verified."},
      {"another signed copy that lists a wrong digest", copy, otherDigest, true,
       "Modified/corrupt file: " + Path((399 * 151) % ManyFiles::kCount)},
  };
  for (const Row& row : rows) {
    test::WriteFileText(fixture.tmp / "manifest.bin", row.onDisk);
    const std::string& signedText = row.signOnDisk ? row.onDisk : row.proven;
    test::WriteFileText(
        fixture.tmp / "manifest.sig",
        publish::SignatureText(Key().privateKeyPkcs8, platform::AsBytes(signedText)));
    HeldFiles held;
    held.proven = std::make_shared<const Manifest>(*ParseManifest(platform::AsBytes(row.proven)));
    EXPECT_EQ(fixture.Check(&held).message, row.message) << row.name;
  }
}

TEST(CheckIntegrityManyFiles, AHeldFileRefusesWritesOrIsReadAgainAfterOne) {
  const test::TimeLimit limit(kPoolLimit, "the integrity check's hashing pool");
  ManyFiles fixture;
  HeldFiles held;
  held.push_back(Hold(fixture.File(5)));
  if (test::kWindows) {
    // Read sharing only: no writer gets in while the file is held.
    EXPECT_THROW(platform::File::CreateWrite(fixture.File(5), platform::CreateMode::Append),
                 platform::IoError);
    EXPECT_THROW(platform::File::CreateWrite(fixture.File(5), platform::CreateMode::Truncate),
                 platform::IoError);
    std::error_code ec;
    EXPECT_FALSE(fs::remove(fixture.File(5), ec));
  } else {
    // Nothing keeps a writer out here; the stamp shows the write, and the file is read again.
    platform::File writer =
        platform::File::CreateWrite(fixture.File(5), platform::CreateMode::Append);
    writer.Write(platform::AsBytes(std::string_view("!")));
    writer.Close();
    EXPECT_EQ(fixture.Check(&held).message, "Modified/corrupt file: " + Path(5));
  }
}

}  // namespace
}  // namespace morvane::integrity
