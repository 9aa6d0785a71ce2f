// Members called from several threads at once, as under a host that runs BASIC threads
// preemptively or a program that calls the plug-in from worker threads: each thread works on
// values and objects of its own, and every result is its own input's content, every file holds
// what its own thread wrote. The threads start together, so that their calls overlap: on the
// decompressor that the one-shot members keep, on the table of open gzip files, and on the first
// lookups of host entries and checksum paths, which every test's fresh load makes anew.
#include <atomic>
#include <exception>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/gzip_file_test.h"

namespace kwztest {
namespace {

constexpr int kThreads = 4;

// Runs `work(thread)` on `kThreads` threads that each wait until all have started. Returns the
// first failure each thread met ("" for none): a broken promise of the shared helpers, or a call
// the host refused.
template <typename Work>
std::vector<std::string> RunTogether(Work work) {
  std::vector<std::string> failures(kThreads);
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      try {
        work(t);
      } catch (const std::exception& e) {
        failures[static_cast<std::size_t>(t)] = e.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return failures;
}

void ExpectNoFailures(const std::vector<std::string>& failures) {
  for (std::size_t t = 0; t < failures.size(); ++t) {
    EXPECT_EQ(failures[t], "") << "thread " << t;
  }
}

// What call `call` of thread `thread` works on: text or random bytes, distinct for every call of
// every thread, mostly short (many calls meet on the kept decompressor), now and then long (a call
// holds it for a while).
std::string ContentOf(int thread, int call) {
  const auto seed = static_cast<unsigned>(thread * 100000 + call + 1);
  const std::size_t size =
      call % 50 == 49 ? std::size_t{256} << 10 : 1 + static_cast<std::size_t>((call * 977) % 6000);
  return call % 7 == 3 ? RandomBytes(size, seed) : SampleText(size, seed);
}

// A one-shot decompressor, and the formats (zlib's window bits) it is handed in turn.
struct OneShot {
  const char* method;
  std::vector<int> windowBits;
  bool sized;  // its argument is the content's size; otherwise a limit, 0 for none
};
// GoogleTest names the case by this, instead of printing the record's bytes, padding included.
void PrintTo(const OneShot& decoder, std::ostream* out) { *out << decoder.method; }

const OneShot kOneShots[] = {
    {"DecompressZLibKWZ", {15}, true},
    {"DecompressGZipKWZ", {31}, false},
    {"DecompressDeflateKWZ", {-15}, false},
    {"DecompressAnyKWZ", {15, 31}, false},
};

constexpr int kOneShotCalls = 400;

// One call of `decoder` on the content of call `call`: Require()s that it gives the content.
void DecodeOnce(refhost::Host& host, const OneShot& decoder, int thread, int call) {
  const std::string content = ContentOf(thread, call);
  const int windowBits =
      decoder.windowBits[static_cast<std::size_t>(call) % decoder.windowBits.size()];
  const std::string packed = ZlibDeflate(content, 6, windowBits);
  const std::int32_t argument = decoder.sized ? static_cast<std::int32_t>(content.size()) : 0;
  const refhost::StringRef result =
      host.CallGlobal<refhost::StringRef>(decoder.method, host.String(packed), argument);
  Require(!result.IsNil() && result.Bytes() == content,
          std::string(decoder.method) + ": call " + std::to_string(call) + " of " +
              std::to_string(content.size()) + " bytes came back " +
              (result.IsNil() ? "nil" : "as other bytes"));
}

class OneShotThreadsTest : public PluginTest, public ::testing::WithParamInterface<OneShot> {};

TEST_P(OneShotThreadsTest, EveryThreadGetsItsOwnContent) {
  const OneShot& decoder = GetParam();
  ExpectNoFailures(RunTogether([&](int thread) {
    for (int call = 0; call < kOneShotCalls; ++call) DecodeOnce(host(), decoder, thread, call);
  }));
}

INSTANTIATE_TEST_SUITE_P(EachDecompressor, OneShotThreadsTest, ::testing::ValuesIn(kOneShots),
                         [](const auto& param) { return std::string(param.param.method); });

class OneShotMembersThreadsTest : public PluginTest {};

// Every one-shot member at once, each thread taking them in another order: the four decompressors
// share the kept decompressor, and the compressors and checksums beside them settle their own
// paths on their first calls, on whichever thread comes first. Now and then each thread also runs
// the content through a compressor and a decompressor object of its own.
TEST_F(OneShotMembersThreadsTest, EveryOneShotMemberAtOnceOnEveryThread) {
  ExpectNoFailures(RunTogether([&](int thread) {
    refhost::ObjectRef compressor = host().NewObject(kCompressor);
    refhost::ObjectRef decompressor = host().NewObject(kDecompressor);
    for (int call = 0; call < kOneShotCalls; ++call) {
      const std::size_t turn = static_cast<std::size_t>(thread + call) % std::size(kOneShots);
      DecodeOnce(host(), kOneShots[turn], thread, call);
      const std::string content = ContentOf(thread, call);
      const refhost::StringRef text = host().String(content);
      const std::string where = "call " + std::to_string(call);
      Require(host().CallGlobal<refhost::StringRef>("CompressZLibKWZ", text, 6).Bytes() ==
                  ZlibCompress(content, 6),
              "CompressZLibKWZ: " + where);
      Require(host().CallGlobal<refhost::StringRef>("CompressGZipKWZ", text, 6).Bytes() ==
                  ZlibDeflate(content, 6, 31),
              "CompressGZipKWZ: " + where);
      Require(host().CallGlobal<std::uint32_t>("CRC32StringKWZ", 0u, text) == Crc32(0, content),
              "CRC32StringKWZ: " + where);
      const refhost::MemoryBlockRef block = host().MemoryBlock(content);
      Require(host().CallGlobal<std::uint32_t>("Adler32MemoryKWZ", 1u, block, 0,
                                               static_cast<std::int32_t>(content.size())) ==
                  Adler32(1, content),
              "Adler32MemoryKWZ: " + where);
      if (call % 20 == 0) {
        const std::string stream = Deflate(host(), compressor, content, 4096);
        Require(Inflate(host(), decompressor, stream, 4096) == content,
                "ZLibCompressKWZ and ZLibDecompressKWZ: " + where);
      }
    }
  }));
}

// Each thread writes several files at once in interleaved pieces, closes them, and reads them all
// back at once, round after round: the threads' files together pass the table's first room (16)
// and fall back below it, so that it grows and is given back while other threads look up their
// own files in it.
class GZipThreadsTest : public GZipFileTest {};

constexpr int kRounds = 6;
constexpr int kFilesAtOnce = 6;
constexpr std::size_t kPieces = 4;

TEST_F(GZipThreadsTest, EveryFileHoldsWhatItsOwnThreadWrote) {
  ExpectNoFailures(RunTogether([&](int thread) {
    for (int round = 0; round < kRounds; ++round) {
      std::vector<ObjectRef> files;
      std::vector<fs::path> paths;
      std::vector<std::string> contents;
      for (int k = 0; k < kFilesAtOnce; ++k) {
        const std::string name = "t" + std::to_string(thread) + "-r" + std::to_string(round) + "-" +
                                 std::to_string(k) + ".gz";
        paths.push_back(PathOf(name));
        contents.push_back(ContentOf(thread, round * kFilesAtOnce + k) + name);
        files.push_back(host().NewObject(kClass));
        Require(files.back().Call<bool>("Open", host().FolderItem(paths.back().string()),
                                        host().String(k % 2 == 0 ? "wb" : "wb1")),
                "Open to write " + name);
      }
      for (std::size_t piece = 0; piece < kPieces; ++piece) {
        for (std::size_t k = 0; k < files.size(); ++k) {
          const std::string& content = contents[k];
          const std::size_t from = content.size() * piece / kPieces;
          const std::size_t to = content.size() * (piece + 1) / kPieces;
          files[k].Call("Write", host().String(content.substr(from, to - from)));
          Require(LastError(files[k]) == 0, "Write to " + paths[k].string());
        }
      }
      for (std::size_t k = 0; k < files.size(); ++k) {
        files[k].Call("Close");
        Require(LastError(files[k]) == 0, "Close of " + paths[k].string());
      }
      for (std::size_t k = 0; k < files.size(); ++k) {
        Require(
            files[k].Call<bool>("Open", host().FolderItem(paths[k].string()), host().String("rb")),
            "Open to read " + paths[k].string());
      }
      for (std::size_t k = 0; k < files.size(); ++k) {
        std::string read;
        for (;;) {
          const StringRef got = files[k].Call<StringRef>("Read", 4096);
          if (got.IsNil()) break;
          read += got.Bytes();
        }
        Require(LastError(files[k]) == 0 && read == contents[k], "Read back " + paths[k].string());
        Require(GunzipFile(paths[k]) == contents[k], "zlib's read of " + paths[k].string());
      }
      // The objects go with their files still open for reading: the destructor closes them.
    }
  }));
}

}  // namespace
}  // namespace kwztest
