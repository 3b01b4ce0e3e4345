/*
 * Opens a gzip file that holds a journal and serves its content as a byte stream. OpenCompressed
 * parses the header, holds the claimed size against the file's length, then hands the file, placed
 * just after the header, to a GzipSource, whose Init must succeed before the first Read. Read
 * inflates out of one input buffer and keeps a running CRC and byte count, which the trailer must
 * match once the deflate stream ends. CompressedHeader and LooksCompressed share the layout
 * constants, so what one writes the other recognises.
 */
#include "core/compressed_journal.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/coding.h"
#include "core/file_stamp.h"
#include "core/record.h"

namespace vardek {
namespace {

constexpr uint8_t kGzipMagic[] = {0x1f, 0x8b, 8 /* deflate */};
constexpr uint8_t kExtraFlag = 4;
constexpr uint8_t kStampExtraId[] = {'V', 'k'};
constexpr uint8_t kVersionExtraId[] = {'V', 'i'};
constexpr size_t kStampBytes = 32;
// The gzip trailer: CRC-32 and length (mod 2^32) of the content.
constexpr size_t kTrailerBytes = 8;
// Deflate makes at most 258 bytes of 2 bits (about 1032 to 1): a header that
// claims more of the bytes there are is not this file's.
constexpr uint64_t kMostInflation = 1032;
constexpr size_t kInBytes = size_t{256} << 10;

Status Damaged(const std::string& path) { return Status::Error(Status::Op::kDamaged, 0, path); }

// The zeroed stream has no input, so the first Read starts with a Fill. `live` is set only after
// inflateInit2 succeeds, so inflateEnd never runs on a stream that was not set up.
struct Inflater {
  z_stream z{};
  bool live = false;
  ~Inflater() {
    if (live) inflateEnd(&z);
  }
};

// The content of a compressed journal, checked against its size, CRC and
// length as it is read.
class GzipSource : public ByteSource {
 public:
  // `file` is read past its header.
  GzipSource(std::unique_ptr<File> file, std::string path, uint64_t size)
      : file_(std::move(file)), path_(std::move(path)), size_(size), in_(kInBytes) {}

  Status Init() {
    // Negative window bits mean raw deflate: zlib then expects neither gzip header nor trailer, as
    // the header is already read and CheckTrailer does the rest.
    if (inflateInit2(&inflater_.z, -MAX_WBITS) != Z_OK) {
      return Status::OutOfMemory(path_);
    }
    inflater_.live = true;
    return Status::OK();
  }

  // Returns OK with *got below n only at the end of the content; after that each call gives 0
  // bytes.
  Status Read(void* buf, size_t n, size_t* got) override {
    *got = 0;
    z_stream& z = inflater_.z;
    while (*got < n && !ended_) {
      if (z.avail_in == 0) {
        Status s = Fill();
        if (!s.ok()) return s;
      }
      auto* out = static_cast<uint8_t*>(buf) + *got;
      z.next_out = out;
      z.avail_out = static_cast<uInt>(n - *got);
      const int r = inflate(&z, Z_NO_FLUSH);
      const size_t made = static_cast<size_t>(z.next_out - out);
      crc_ = ExtendCrc32(crc_, out, made);
      *got += made;
      total_ += made;
      if (r == Z_STREAM_END) {
        ended_ = true;
        Status s = CheckTrailer();
        if (!s.ok()) return s;
      } else if (r != Z_OK && !(r == Z_BUF_ERROR && made > 0)) {
        return Damaged(path_);
      }
      // Stops a stream that outgrows the header's claim at once instead of inflating it to its
      // end; one that falls short is caught in CheckTrailer.
      if (total_ > size_) return Damaged(path_);
    }
    return Status::OK();
  }

  Status Close() override { return file_->Close(); }

 private:
  // Overwrites in_, so it may be called only when avail_in is 0, as both callers check.
  Status Fill() {
    size_t got = 0;
    Status s = file_->Read(in_.data(), in_.size(), &got);
    if (!s.ok()) return s;
    if (got == 0) return Damaged(path_);  // ends inside the stream
    inflater_.z.next_in = in_.data();
    inflater_.z.avail_in = static_cast<uInt>(got);
    return Status::OK();
  }

  // inflate leaves next_in at the first byte after the deflate stream, and the trailer may
  // straddle two reads: with 3 bytes left in the buffer, Fill brings the other 5.
  Status CheckTrailer() {
    uint8_t t[kTrailerBytes];
    size_t have = 0;
    z_stream& z = inflater_.z;
    while (have < sizeof t) {
      if (z.avail_in == 0) {
        Status s = Fill();
        if (!s.ok()) return s;
      }
      const size_t take = std::min<size_t>(sizeof t - have, z.avail_in);
      std::memcpy(t + have, z.next_in, take);
      z.next_in += take;
      z.avail_in -= static_cast<uInt>(take);
      have += take;
    }
    // The trailer keeps the length mod 2^32 only (2^32 + 5 bytes are stored as 5), so the full
    // count is also compared with the header's.
    if (DecodeFixed32(t) != crc_ || DecodeFixed32(t + 4) != static_cast<uint32_t>(total_) ||
        total_ != size_) {
      return Damaged(path_);
    }
    return Status::OK();
  }

  std::unique_ptr<File> file_;
  std::string path_;
  uint64_t size_;
  std::vector<uint8_t> in_;
  Inflater inflater_;
  uint32_t crc_ = 0;
  uint64_t total_ = 0;
  bool ended_ = false;
};

// The header `h` parsed; false when it is not one of this form.
bool ParseHeader(const uint8_t* h, FileInfo* original, std::optional<VersionId>* version) {
  if (!LooksCompressed(std::span(h, kCompressedHeaderBytes))) return false;
  // LooksCompressed has accepted one of the two names, so a header that is not "Vk" is "Vi".
  const bool stamped = h[12] == kStampExtraId[0] && h[13] == kStampExtraId[1];
  *original = FileInfo{};
  original->size = DecodeFixed64(h + 16);
  version->reset();
  if (stamped) {
    original->modified = static_cast<int64_t>(DecodeFixed64(h + 24));
    original->volume = DecodeFixed64(h + 32);
    original->file_index = DecodeFixed64(h + 40);
  } else {
    // No time: never taken for a loaded file's by FindVersion.
    original->modified = FileStamp::kUnknownTime;
    *version = VersionId{DecodeFixed64(h + 24), DecodeFixed64(h + 32)};
  }
  return true;
}

// Whether that many bytes as `size` claims can come of the `length` bytes
// of the file; *whole_end whether the trailer at its end keeps that length.
// Leaves the file after its header.
Status CheckLength(File& file, const std::string& path, uint64_t length, uint64_t size,
                   bool* whole_end) {
  *whole_end = false;
  // Keeps the unsigned subtraction below from wrapping round.
  if (length < kCompressedHeaderBytes + kTrailerBytes) return Damaged(path);
  const uint64_t deflated = length - kCompressedHeaderBytes - kTrailerBytes;
  // Divides rather than multiplies, so that no claimed size can overflow: 100 deflated bytes pass
  // up to 104231 and fail from 104232, where the quotient is 101.
  if (size / kMostInflation > deflated) return Damaged(path);
  uint8_t t[kTrailerBytes];
  size_t got = 0;
  Status s = file.Seek(length - kTrailerBytes);
  if (s.ok()) s = ReadUpTo(file, t, sizeof t, &got);
  // GzipSource reads on from the file's position, which must be back at the first deflated byte.
  if (s.ok()) s = file.Seek(kCompressedHeaderBytes);
  if (!s.ok()) return s;
  *whole_end = got == sizeof t && DecodeFixed32(t + 4) == static_cast<uint32_t>(size);
  return Status::OK();
}

}  // namespace

bool LooksCompressed(std::span<const uint8_t> head) {
  // The size test comes first, as the others read up to head[15]. Both lengths are two bytes, low
  // byte first: 36 for the whole extra field, 32 for its data.
  if (head.size() < 16 || std::memcmp(head.data(), kGzipMagic, 3) != 0 ||
      (head[3] & kExtraFlag) == 0 || head[10] != 4 + kStampBytes || head[11] != 0 ||
      head[14] != kStampBytes || head[15] != 0) {
    return false;
  }
  return (head[12] == kStampExtraId[0] && head[13] == kStampExtraId[1]) ||
         (head[12] == kVersionExtraId[0] && head[13] == kVersionExtraId[1]);
}

void CompressedHeader(uint64_t size, const VersionId& version, uint8_t* h) {
  // The zeros also serve as the gzip time, the high bytes of both lengths and the last 8 bytes of
  // the field.
  std::memset(h, 0, kCompressedHeaderBytes);
  std::memcpy(h, kGzipMagic, 3);
  h[3] = kExtraFlag;
  h[9] = 255;  // operating system unknown
  h[10] = 4 + kStampBytes;
  h[12] = kVersionExtraId[0];
  h[13] = kVersionExtraId[1];
  h[14] = kStampBytes;
  EncodeFixed64(h + 16, size);
  EncodeFixed64(h + 24, version.records);
  EncodeFixed64(h + 32, version.sum);
}

Status OpenCompressed(std::unique_ptr<File> file, const std::string& path, FileInfo* original,
                      std::optional<VersionId>* version, bool* whole_end,
                      std::unique_ptr<ByteSource>* source) {
  uint8_t h[kCompressedHeaderBytes];
  size_t got = 0;
  uint64_t length = 0;
  Status s = file->Seek(0);
  if (s.ok()) s = ReadUpTo(*file, h, sizeof h, &got);
  if (s.ok()) s = file->Size(&length);
  if (!s.ok()) return s.NamingFile(path);
  if (got < sizeof h || !ParseHeader(h, original, version)) return Damaged(path);
  // Needs the size ParseHeader has just set, and leaves the file where GzipSource starts.
  s = CheckLength(*file, path, length, original->size, whole_end);
  if (!s.ok()) return s.NamingFile(path);
  auto gzip = std::make_unique<GzipSource>(std::move(file), path, original->size);
  s = gzip->Init();
  if (!s.ok()) return s;
  *source = std::move(gzip);
  return Status::OK();
}

}  // namespace vardek
