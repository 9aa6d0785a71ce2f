// GZipFileKWZ against zlib's gzip file layer on files in a temporary folder: Write and Read in
// 64 KiB pieces against gzwrite and gzread (the direct side reads into a warm buffer and copies
// each piece once, where Read hands the host a new string), and ReadByte and WriteByte against
// gzgetc and gzputc, where what counts is the cost each call adds.
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "bench/pair.h"
#include "contract/contract.h"
#include "tests/support/test_files.h"
#include "tools/gzip/gzip_trailer.h"

namespace kwzbench {
namespace {

constexpr std::size_t kPiece = std::size_t{64} << 10;
constexpr std::int64_t kByteCalls = std::int64_t{256} << 10;

// What every gzip case holds: the object, its file names and the host values it passes.
struct Files {
  refhost::ObjectRef object = TheHost().NewObject(kwzcontract::kGzipFile);
  std::string source;  // a gzip file of the kind's 8 MiB
  std::string directTarget;
  std::string pluginTarget;
  refhost::FolderItemRef sourceItem;
  refhost::FolderItemRef targetItem;
  refhost::StringRef readMode = TheHost().String("rb");
  refhost::StringRef writeMode = TheHost().String("wb");
  std::vector<refhost::StringRef> pieces;
  std::vector<char> buffer = std::vector<char>(kPiece);

  bool Open(const refhost::FolderItemRef& item, const refhost::StringRef& mode) {
    return object.Call<bool>("Open", item, mode);
  }
};

std::shared_ptr<Files> MakeFiles(const std::string& folder, DataKind kind) {
  auto f = std::make_shared<Files>();
  const std::string stem = folder + "/" + KindName(kind);
  f->source = stem + ".gz";
  f->directTarget = stem + "-direct.gz";
  f->pluginTarget = stem + "-plugin.gz";
  f->sourceItem = TheHost().FolderItem(f->source);
  f->targetItem = TheHost().FolderItem(f->pluginTarget);
  const std::string_view data = Input(kind, kLargest);
  kwzsupport::WriteGzipFile(f->source, std::string(data));
  for (std::size_t at = 0; at < data.size(); at += kPiece) {
    f->pieces.push_back(TheHost().String(data.substr(at, kPiece)));
  }
  return f;
}

void DirectWrite(const Files& f) {
  gzFile g = gzopen(f.directTarget.c_str(), "wb");
  for (const refhost::StringRef& piece : f.pieces) {
    gzwrite(g, piece.get()->buffer + 1, static_cast<unsigned>(piece.get()->length));
  }
  gzclose(g);
}

void PluginWrite(Files& f) {
  f.Open(f.targetItem, f.writeMode);
  for (const refhost::StringRef& piece : f.pieces) f.object.Call("Write", piece);
  f.object.Call("Close");
}

std::size_t DirectRead(Files& f) {
  gzFile g = gzopen(f.source.c_str(), "rb");
  std::size_t total = 0;
  int n = 0;
  while ((n = gzread(g, f.buffer.data(), static_cast<unsigned>(kPiece))) > 0) {
    total += CopyOut(f.buffer.data(), static_cast<std::size_t>(n));
  }
  gzclose(g);
  return total;
}

// Reads the gzip file `item` through `object` to its end, `pieceBytes` per Read, appending what
// it gives to `sink` when there is one.
std::size_t ReadThrough(refhost::ObjectRef& object, const refhost::FolderItemRef& item,
                        const refhost::StringRef& mode, std::int32_t pieceBytes,
                        std::string* sink) {
  object.Call<bool>("Open", item, mode);
  std::size_t total = 0;
  while (true) {
    const refhost::StringRef piece = object.Call<refhost::StringRef>("Read", pieceBytes);
    if (piece.IsNil()) break;
    if (sink != nullptr) *sink += piece.Bytes();
    total += Consume(piece);
  }
  object.Call("Close");
  return total;
}

std::size_t PluginRead(Files& f, std::string* sink) {
  return ReadThrough(f.object, f.sourceItem, f.readMode, static_cast<std::int32_t>(kPiece), sink);
}

void RegisterWrite(const std::shared_ptr<Files>& f, DataKind kind) {
  Case c = LargeCase("gzip/GZipFileKWZ.Write", kind, 1.05);
  c.direct = Timed([f]() { DirectWrite(*f); });
  c.plugin = Timed([f]() { PluginWrite(*f); });
  c.check = [f, kind]() -> std::string {
    PluginWrite(*f);
    DirectWrite(*f);
    if (kwzsupport::GunzipFile(f->pluginTarget) != Input(kind, kLargest))
      return "the written file is wrong";
    return kwzsupport::ReadFile(f->pluginTarget) == kwzsupport::ReadFile(f->directTarget)
               ? ""
               : "the files differ";
  };
  Register(std::move(c));
}

void RegisterRead(const std::shared_ptr<Files>& f, DataKind kind) {
  Case c = LargeCase("gzip/GZipFileKWZ.Read", kind, 1.10);
  c.direct = Timed([f]() { DirectRead(*f); });
  c.plugin = Timed([f]() { PluginRead(*f, nullptr); });
  c.check = [f, kind]() -> std::string {
    std::string viaPlugin;
    PluginRead(*f, &viaPlugin);
    return viaPlugin == Input(kind, kLargest) ? "" : "Read did not give back the file's data";
  };
  Register(std::move(c));
}

// kwzhost's gunzip of a file of one member, without and with its look for bytes after the member
// (the file's last bytes against the length of the output). Both sides run through the plug-in:
// the ratio is what the look adds to the whole read.
constexpr std::int32_t kToolPiece = 128 * 1024;  // as kwzhost reads

// Reads the gzip file at `path` (`item`) to its end as kwzhost does; with `ends`, looks there
// whether the file ends with the trailer of what came out.
std::size_t ToolRead(refhost::ObjectRef& object, const refhost::FolderItemRef& item,
                     const std::string& path, const refhost::StringRef& mode, bool* ends) {
  const std::size_t total = ReadThrough(object, item, mode, kToolPiece, nullptr);
  if (ends != nullptr) *ends = kwzhost::EndsWithTrailer(path, total);
  return total;
}

void RegisterTrailingLook(const std::shared_ptr<Files>& f, DataKind kind) {
  Case c = LargeCase("kwzhost/TrailingLook", kind, 1.10);
  c.direct = Timed([f]() { ToolRead(f->object, f->sourceItem, f->source, f->readMode, nullptr); });
  c.plugin = Timed([f]() {
    bool ends = false;
    ToolRead(f->object, f->sourceItem, f->source, f->readMode, &ends);
    benchmark::DoNotOptimize(ends);
  });
  c.check = [f]() -> std::string {
    bool ends = false;
    if (ToolRead(f->object, f->sourceItem, f->source, f->readMode, &ends) != kLargest) {
      return "the read lost data";
    }
    if (!ends) return "the look missed the trailer of a file of one member";
    // One byte more, and the trailer no longer ends the file.
    const std::string longer = f->source + "-longer.gz";
    kwzsupport::WriteFile(longer, kwzsupport::ReadFile(f->source) + "!");
    ToolRead(f->object, TheHost().FolderItem(longer), longer, f->readMode, &ends);
    return ends ? "the look took a byte after the member for the end of the file" : "";
  };
  Register(std::move(c));
}

// Each side opens the file, makes `ops` one-byte calls under the clock, and closes it.
// A case of one-byte calls to `member`, called by name or through a bound call.
Case ByteCase(const char* member, bool bound) {
  Case c;
  c.name = std::string("gzip/GZipFileKWZ.") + member + (bound ? "(bound)" : "") + "/text";
  c.batch = kByteCalls;
  c.bytesPerOp = 1;
  c.targetOverheadNs = 10;
  return c;
}

void RegisterReadByte(const std::shared_ptr<Files>& f, bool bound) {
  Case c = ByteCase("ReadByte", bound);
  c.direct = [f](std::int64_t ops) {
    gzFile g = gzopen(f->source.c_str(), "rb");
    const Clock::time_point start = Clock::now();
    for (std::int64_t i = 0; i < ops; ++i) benchmark::DoNotOptimize(gzgetc(g));
    const double ns = NanosecondsSince(start);
    gzclose(g);
    return ns;
  };
  const auto fn = f->object.Bind<std::int32_t>("ReadByte");
  c.plugin = [f, bound, fn](std::int64_t ops) {
    f->Open(f->sourceItem, f->readMode);
    refhost::ObjectRef& o = f->object;
    const Clock::time_point start = Clock::now();
    if (bound) {
      for (std::int64_t i = 0; i < ops; ++i) benchmark::DoNotOptimize(fn(o));
    } else {
      for (std::int64_t i = 0; i < ops; ++i)
        benchmark::DoNotOptimize(o.Call<std::int32_t>("ReadByte"));
    }
    const double ns = NanosecondsSince(start);
    o.Call("Close");
    return ns;
  };
  c.check = [f, bound, fn]() -> std::string {
    f->Open(f->sourceItem, f->readMode);
    const std::string_view data = Input(DataKind::kText, 4096);
    for (char expected : data) {
      const std::int32_t got = bound ? fn(f->object) : f->object.Call<std::int32_t>("ReadByte");
      if (got != static_cast<unsigned char>(expected)) {
        return "ReadByte read another byte";
      }
    }
    f->object.Call("Close");
    return "";
  };
  Register(std::move(c));
}

void RegisterWriteByte(const std::shared_ptr<Files>& f, bool bound) {
  Case c = ByteCase("WriteByte", bound);
  const std::string_view text = Input(DataKind::kText, static_cast<std::size_t>(kByteCalls));
  c.direct = [f, text](std::int64_t ops) {
    gzFile g = gzopen(f->directTarget.c_str(), "wb");
    const Clock::time_point start = Clock::now();
    for (std::int64_t i = 0; i < ops; ++i) {
      gzputc(g, static_cast<unsigned char>(text[static_cast<std::size_t>(i) % text.size()]));
    }
    const double ns = NanosecondsSince(start);
    gzclose(g);
    return ns;
  };
  const auto fn = f->object.Bind<void, std::int32_t>("WriteByte");
  c.plugin = [f, bound, fn, text](std::int64_t ops) {
    f->Open(f->targetItem, f->writeMode);
    refhost::ObjectRef& o = f->object;
    const Clock::time_point start = Clock::now();
    for (std::int64_t i = 0; i < ops; ++i) {
      const auto value = static_cast<std::int32_t>(
          static_cast<unsigned char>(text[static_cast<std::size_t>(i) % text.size()]));
      if (bound) {
        fn(o, value);
      } else {
        o.Call("WriteByte", value);
      }
    }
    const double ns = NanosecondsSince(start);
    o.Call("Close");
    return ns;
  };
  c.check = [f, text, bound, fn]() -> std::string {
    f->Open(f->targetItem, f->writeMode);
    for (char b : text) {
      const auto value = static_cast<std::int32_t>(static_cast<unsigned char>(b));
      if (bound) {
        fn(f->object, value);
      } else {
        f->object.Call("WriteByte", value);
      }
    }
    f->object.Call("Close");
    return kwzsupport::GunzipFile(f->pluginTarget) == text ? "" : "the bytes written are wrong";
  };
  Register(std::move(c));
}

}  // namespace

void RegisterGzipCases(const std::string& folder) {
  bool whole = true;
  for (const char* m : {"Open", "Close", "Write", "Read"})
    whole = HasMember(kwzcontract::kGzipFile, m) && whole;
  const bool bytes = whole && HasMember(kwzcontract::kGzipFile, "ReadByte") &&
                     HasMember(kwzcontract::kGzipFile, "WriteByte") &&
                     HasMember(kwzcontract::kGzipFile, "Lasterror");
  if (!whole) return;
  for (DataKind kind : kAllKinds) {
    const std::shared_ptr<Files> f = MakeFiles(folder, kind);
    RegisterWrite(f, kind);
    RegisterRead(f, kind);
    RegisterTrailingLook(f, kind);
    if (bytes && kind == DataKind::kText) {
      for (bool bound : {false, true}) {
        RegisterReadByte(f, bound);
        RegisterWriteByte(f, bound);
      }
    }
  }
}

}  // namespace kwzbench
