/*
 * Updates a temporary file to new content by fetching just the chunks that neither it nor a local
 * file already holds. PreparePatch runs one Preparation: it checks the top of the index against
 * the digest in the ChunkLine, takes whole sections by the digest of their list, then fetches the
 * lists of the other sections and goes through them chunk by chunk. What is left becomes the
 * ranges of a PatchPlan, and FetchRange downloads one such range, writing a chunk once its digest
 * matches. Answers to both kinds of request pass through ExactRangeSink, which accepts the exact
 * range asked for and nothing else. ChunkFallback is the way out when the chunked update cannot go
 * on; antivirus errors and cancellation keep their own types.
 */
#include "updater/chunked_file.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "platform/errors.h"
#include "platform/text.h"
#include "updater/av_block.h"
#include "updater/download.h"
#include "updater/http_status_error.h"
#include "updater/updater_texts.h"

namespace morvane::updater {
namespace {

constexpr int kStatusPartialContent = 206;
constexpr int kStatusOk = 200;
constexpr int kStatusTooManyRequests = 429;
constexpr int kStatusUnavailable = 503;

std::string Num(std::uint64_t n) { return std::to_string(n); }

// A single range answered exactly as asked: 206, a Content-Range of exactly first-last (and of
// the total, when it is known), and no longer a body than the range. Anything else ends the
// chunked update of the file.
class ExactRangeSink : public platform::HttpSink {
 public:
  // `first` and `last` are both inclusive. `total` is empty for the top of the index, whose full
  // size is not known yet. The url is held by reference and must outlive the sink.
  ExactRangeSink(const std::string& url, std::uint64_t first, std::uint64_t last,
                 std::optional<std::uint64_t> total, bool passBusy, bool isIndex)
      : url_(url),
        first_(first),
        last_(last),
        total_(total),
        passBusy_(passBusy),
        isIndex_(isIndex) {}

  bool OnResponse(const platform::HttpResponse& response) override {
    const int status = response.status;
    // Tested before the other statuses: with `passBusy` and a Retry-After text, 429 and 503 become
    // ServerBusy with the wait to keep. Without either they fall through to the plain status
    // fallback below.
    if (passBusy_ && !response.retryAfterText.empty() &&
        (status == kStatusTooManyRequests || status == kStatusUnavailable)) {
      throw ServerBusy(status, url_, BusyWait(response.retryAfterText));
    }
    // A 200 means the server ignored the range and is about to send the whole file from its start,
    // so the bytes would not belong at `first_`.
    if (status == kStatusOk) {
      throw ChunkFallback(platform::FillHoles(texts::kWhyRangeIgnored, {Num(status)}), true);
    }
    if (status != kStatusPartialContent) {
      throw ChunkFallback(
          platform::FillHoles(isIndex_ ? texts::kWhyNoIndex : texts::kWhyStatus, {Num(status)}));
    }
    // A missing Content-Length is accepted, because OnBody and Complete count the body anyway.
    // When present it must match the range: 100-299 needs exactly 200.
    const auto& range = response.contentRange;
    const bool exact = range && range->start && range->end && range->total &&
                       static_cast<std::uint64_t>(*range->start) == first_ &&
                       static_cast<std::uint64_t>(*range->end) == last_ &&
                       (!total_ || static_cast<std::uint64_t>(*range->total) == *total_) &&
                       (!response.contentLength ||
                        static_cast<std::uint64_t>(*response.contentLength) == last_ - first_ + 1);
    if (!exact) {
      throw ChunkFallback(platform::FillHoles(
          texts::kWhyWrongRange, {Num(first_) + "-" + Num(last_), response.contentRangeText}));
    }
    // Kept for FetchTop, which asks without a total and can compare it once the top has been
    // parsed.
    answeredTotal_ = static_cast<std::uint64_t>(*range->total);
    answeredText_ = response.contentRangeText;
    return true;
  }

  void OnBody(platform::ByteView chunk) override {
    // `received_` stays at or below the range length, so the subtraction cannot wrap. For range
    // 0-99 with 80 bytes received, a chunk of 20 passes and one of 21 throws before Take sees any
    // of it.
    if (chunk.size() > last_ - first_ + 1 - received_) {
      throw ChunkFallback(
          platform::FillHoles(texts::kWhyLongBody, {Num(first_) + "-" + Num(last_)}));
    }
    received_ += chunk.size();
    Take(chunk);
  }

  std::uint64_t AnsweredTotal() const { return answeredTotal_; }
  const std::string& AnsweredText() const { return answeredText_; }
  // A body that ends early raises nothing in this class; whoever runs the request has to notice
  // it, here or by counting what Take completed.
  bool Complete() const { return received_ == last_ - first_ + 1; }

 protected:
  // Receives the body in order, cut wherever the transport cut it; the bytes stay within the range
  // asked for.
  virtual void Take(platform::ByteView chunk) = 0;

 private:
  const std::string& url_;
  std::uint64_t first_;
  std::uint64_t last_;
  std::optional<std::uint64_t> total_;
  bool passBusy_;
  bool isIndex_;
  std::uint64_t received_ = 0;
  std::uint64_t answeredTotal_ = 0;
  std::string answeredText_;
};

class CollectingSink final : public ExactRangeSink {
 public:
  using ExactRangeSink::ExactRangeSink;
  platform::Bytes& Data() { return data_; }

 private:
  void Take(platform::ByteView chunk) override {
    data_.insert(data_.end(), chunk.begin(), chunk.end());
  }
  platform::Bytes data_;
};

// Hands each section list of a range of lists to `onList` once it is complete.
class ListsSink final : public ExactRangeSink {
 public:
  ListsSink(const std::string& url, std::uint64_t first, std::uint64_t last, std::uint64_t total,
            std::vector<std::uint64_t> lengths,
            std::function<void(std::size_t, platform::ByteView)> onList)
      : ExactRangeSink(url, first, last, total, false, true),
        lengths_(std::move(lengths)),
        onList_(std::move(onList)) {}

 private:
  void Take(platform::ByteView chunk) override {
    // One network chunk can end a list and begin the next. With lists of 80 and 40 bytes and
    // chunks of 100 and 20, the first chunk completes list 0 and leaves 20 bytes of list 1, which
    // the second chunk completes.
    while (!chunk.empty() && at_ < lengths_.size()) {
      const std::size_t n = std::min<std::size_t>(
          chunk.size(), static_cast<std::size_t>(lengths_[at_] - list_.size()));
      list_.insert(list_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
      chunk = chunk.subspan(n);
      if (list_.size() == lengths_[at_]) {
        // `at_` counts lists within this request and is not the section number. The view is good
        // during the call alone, since `list_` is cleared right after; an exception from the
        // callback ends the transfer.
        onList_(at_, list_);
        list_.clear();
        ++at_;
      }
    }
  }

  std::vector<std::uint64_t> lengths_;
  std::function<void(std::size_t, platform::ByteView)> onList_;
  platform::Bytes list_;
  std::size_t at_ = 0;
};

platform::HttpRequest RangeRequest(const PatchRequest& request, const std::string& url,
                                   std::uint64_t first, std::uint64_t last) {
  platform::HttpRequest r;
  r.url = url;
  // Both ends are inclusive, so callers holding an exclusive end subtract one.
  r.rangeFrom = static_cast<std::int64_t>(first);
  r.rangeTo = static_cast<std::int64_t>(last);
  r.headersLimit = request.headersLimit;
  r.idleLimit = request.idleLimit;
  r.cancel = request.cancel;
  return r;
}

// A transport failure while preparing costs only this file's chunked update.
template <typename Call>
void AskIndex(Call&& call) {
  try {
    call();
  } catch (const ChunkFallback&) {
    throw;
  } catch (const platform::HttpCancelled&) {
    throw;
  } catch (const platform::NetworkError& e) {
    throw ChunkFallback(platform::FillHoles(texts::kWhyCut, {platform::ErrorTypeName(e)}));
  }
}

bool ChunkIs(platform::ByteView bytes, const platform::Sha256Digest& digest) {
  return platform::Sha256Of(bytes) == digest;
}

// Reads exactly `length` bytes at `offset`; false when the file is shorter or cannot be read.
bool ReadExactly(platform::File& file, std::uint64_t offset, std::span<std::uint8_t> buffer) {
  try {
    return file.ReadAt(static_cast<std::int64_t>(offset), buffer) == buffer.size();
  } catch (const platform::IoError& e) {
    // Returned as false, an antivirus block would look like a chunk that is merely absent and its
    // cause would be lost, so it goes up to the caller.
    if (IsAvBlock(e)) {
      throw;
    }
    return false;
  }
}

class Preparation {
 public:
  // The arguments are kept by reference and must outlive the object. There is one unopened file
  // and one "tried" flag per source, both indexed like `sources`.
  Preparation(const PatchRequest& request, const std::string& indexUrl,
              const integrity::ChunkLine& line, std::int64_t size, platform::File& tmp,
              const std::vector<const ChunkSource*>& sources, platform::File* keep)
      : request_(request),
        indexUrl_(indexUrl),
        line_(line),
        size_(static_cast<std::uint64_t>(size)),
        tmp_(tmp),
        sources_(sources),
        sourceFiles_(sources.size()),
        sourceTried_(sources.size(), false),
        keep_(keep) {}

  // The first bytes known right: up to the first section not wholly taken, or to the first
  // chunk left to fetch, whichever comes first.
  std::int64_t VerifiedPrefix() const {
    // With sections starting at 0, 1000 and 2000, the second not taken and the first missing chunk
    // at 2500, the answer is 1000.
    std::uint64_t prefix = firstMissing_;
    for (std::size_t k = 0; k < sectionTaken_.size(); ++k) {
      if (!sectionTaken_[k]) {
        prefix = std::min(prefix, sectionOffsets_[k]);
        break;
      }
    }
    return static_cast<std::int64_t>(std::min(prefix, size_));
  }

  bool Wrote() const { return wrote_; }

  PatchPlan Run() {
    firstMissing_ = 0;
    const integrity::ChunkTop top = FetchTop();
    listOffsets_.resize(top.sections.size());
    // The lists lie one after another behind the top. With a top of 200 bytes and lists of 80 and
    // 40, their offsets are 200 and 280.
    for (std::size_t k = 0, at = static_cast<std::size_t>(top.TopBytes()); k < top.sections.size();
         ++k) {
      listOffsets_[k] = at;
      at += static_cast<std::size_t>(top.ListBytes(k));
    }
    // Nothing is known to be missing from here on; Missing lowers this, and the marks in
    // `sectionTaken_` hold the prefix back meanwhile.
    firstMissing_ = size_;
    sectionTaken_.assign(top.sections.size(), false);
    sectionOffsets_.assign(top.sections.size(), 0);
    // Room for the longest chunk the parameters allow. ListDigestAt and TakeChunk turn down a
    // longer one before reading.
    buffer_.resize(top.params.maximum);
    // Taken before anything is written and not updated later, so the tests for bytes already in
    // place look no further than the file's original end.
    tmpSize_ = static_cast<std::uint64_t>(tmp_.Size());

    std::vector<std::size_t> needed;
    std::uint64_t offset = 0;
    for (std::size_t k = 0; k < top.sections.size(); ++k) {
      // Set before the section is tried: if the attempt throws, VerifiedPrefix stops at this
      // section's start.
      sectionOffsets_[k] = offset;
      if (TakeWholeSection(top.sections[k], k, offset)) {
        sectionTaken_[k] = true;
      } else {
        needed.push_back(k);
      }
      offset += top.sections[k].length;
    }

    // Neighbouring lists come in one range.
    for (std::size_t i = 0; i < needed.size();) {
      // needed[i..j) is a run of consecutive section numbers. For {1, 2, 4} the runs are {1, 2}
      // and {4}, which makes two requests.
      std::size_t j = i + 1;
      while (j < needed.size() && needed[j] == needed[j - 1] + 1) {
        ++j;
      }
      FetchLists(top, needed, i, j);
      i = j;
    }
    plan_.verifiedPrefix = VerifiedPrefix();
    // A failed write sets `keep_` to null, so this is true when a file was given and no write to
    // it failed.
    plan_.indexKept = keep_ != nullptr;
    // The plan is moved out, so Run serves once per object.
    return std::move(plan_);
  }

 private:
  integrity::ChunkTop FetchTop() {
    // PreparePatch has checked that topLength is at least the header size, so the subtraction does
    // not wrap.
    CollectingSink sink(indexUrl_, 0, line_.topLength - 1, std::nullopt, false, true);
    AskIndex([&] {
      request_.client->Get(RangeRequest(request_, indexUrl_, 0, line_.topLength - 1), sink);
    });
    plan_.indexBytes += static_cast<std::int64_t>(sink.Data().size());
    // The digest is compared before parsing, so ParseChunkTop works on exactly the bytes that the
    // ChunkLine vouches for. A short body is refused here too.
    if (!sink.Complete() || platform::Sha256Of(sink.Data()) != line_.topDigest) {
      throw ChunkFallback(std::string(texts::kWhyBadTop));
    }
    std::optional<integrity::ChunkTop> top = integrity::ParseChunkTop(sink.Data());
    // The top must describe a file of the expected size and use the built-in chunk parameters; an
    // index cut with others is not used.
    if (!top || top->fileSize != size_ || top->params != integrity::kChunkParams) {
      throw ChunkFallback(std::string(texts::kWhyBadTop));
    }
    // Computed from the checked top, then compared with the total the server gave. The list
    // requests later demand this same total.
    indexTotal_ = top->IndexBytes();
    Keep(0, sink.Data());
    if (sink.AnsweredTotal() != indexTotal_) {
      throw ChunkFallback(platform::FillHoles(
          texts::kWhyWrongRange, {"0-" + Num(line_.topLength - 1), sink.AnsweredText()}));
    }
    return std::move(*top);
  }

  // The source's file, opened when it is first needed; not open when it cannot be read.
  platform::File& SourceFile(std::size_t i) {
    if (!sourceTried_[i]) {
      // Set before opening, so a file that fails to open is not tried again for each chunk;
      // callers test IsOpen() instead.
      sourceTried_[i] = true;
      try {
        sourceFiles_[i] = platform::File::OpenRegular(
            sources_[i]->Path(), platform::FileShare::Read, platform::LinkAtEnd::Refuse);
      } catch (const platform::IoError& e) {
        if (IsAvBlock(e)) {
          throw;
        }
      }
    }
    return sourceFiles_[i];
  }

  // A section whose list a local file has too: its bytes are right in the temporary file
  // already, or copied there, when their chunks make the same list again.
  bool TakeWholeSection(const integrity::SectionRef& section, std::size_t k, std::uint64_t offset) {
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      // Equal list digests mean the same chunk lengths and digests in the same order. That is what
      // was recorded about the local file, so the bytes themselves are hashed again below before
      // they count.
      const ChunkSource::Section* local = sources_[i]->SectionWithList(section.listDigest);
      if (local == nullptr || local->length != section.length) {
        continue;
      }
      const std::vector<ChunkSource::Chunk> chunks = sources_[i]->ChunksOf(*local);
      // The temporary file comes first because bytes already in place cost no write. A local
      // source is needed even for this, as it supplies the chunk lengths while the section's own
      // list has not been fetched.
      if (offset + section.length <= tmpSize_ &&
          ListDigestAt(tmp_, offset, chunks, false, offset) == section.listDigest) {
        plan_.inPlaceBytes += static_cast<std::int64_t>(section.length);
        Keep(listOffsets_[k], list_);
        return true;
      }
      platform::File& file = SourceFile(i);
      // Copies while it hashes, so a source that no longer matches leaves wrong bytes in the
      // temporary file. The section then stays untaken, its list is fetched, and TakeChunk checks
      // each chunk again.
      if (file.IsOpen() &&
          ListDigestAt(file, local->offset, chunks, true, offset) == section.listDigest) {
        plan_.localBytes += static_cast<std::int64_t>(section.length);
        // `list_` still holds the list made by the call above and must be stored before the next
        // ListDigestAt clears it.
        Keep(listOffsets_[k], list_);
        return true;
      }
    }
    return false;
  }

  // The index of the new content is kept as it is checked: the top, the lists fetched, and the
  // lists the local sections make again. Best effort: a write that fails stops the keeping.
  void Keep(std::uint64_t offset, platform::ByteView bytes) {
    if (keep_ == nullptr) {
      return;
    }
    try {
      keep_->WriteAt(static_cast<std::int64_t>(offset), bytes);
    } catch (const platform::IoError& e) {
      if (IsAvBlock(e)) {
        throw;
      }
      // Later calls return at once, and the plan reports the index as not kept, since the file
      // would have a hole.
      keep_ = nullptr;
    }
  }

  // The list digest that the chunks of `chunks`' lengths make from `file` at `from`, the bytes
  // written to the temporary file at `to` on the way when `copy`.
  std::optional<platform::Sha256Digest> ListDigestAt(platform::File& file, std::uint64_t from,
                                                     const std::vector<ChunkSource::Chunk>& chunks,
                                                     bool copy, std::uint64_t to) {
    platform::Sha256 list;
    list_.clear();
    std::uint64_t at = 0;
    for (const ChunkSource::Chunk& chunk : chunks) {
      const std::span<std::uint8_t> bytes(buffer_.data(), chunk.length);
      if (chunk.length > buffer_.size() || !ReadExactly(file, from + at, bytes)) {
        // An empty optional compares unequal to any digest, so callers treat an unreadable section
        // and a different one alike.
        return std::nullopt;
      }
      AppendListEntry(list_, chunk.length, platform::Sha256Of(bytes));
      if (copy) {
        // Raised before the write, so that a write failing part way still counts as having touched
        // the file.
        wrote_ = true;
        tmp_.WriteAt(static_cast<std::int64_t>(to + at), bytes);
      }
      at += chunk.length;
    }
    list.Update(list_);
    return list.Final();
  }

  void FetchLists(const integrity::ChunkTop& top, const std::vector<std::size_t>& needed,
                  std::size_t i, std::size_t j) {
    const std::uint64_t first = top.ListOffset(needed[i]);
    std::vector<std::uint64_t> lengths;
    std::uint64_t bytes = 0;
    for (std::size_t n = i; n < j; ++n) {
      lengths.push_back(top.ListBytes(needed[n]));
      bytes += lengths.back();
    }
    ListsSink sink(indexUrl_, first, first + bytes - 1, indexTotal_, std::move(lengths),
                   [&](std::size_t n, platform::ByteView list) {
                     // `n` is the position in this request. With needed {2, 3, 7} and i = 0, n = 1
                     // stands for section 3.
                     const std::size_t k = needed[i + n];
                     // Checked before parsing, like the top, against the digest held in the
                     // checked top.
                     if (platform::Sha256Of(list) != top.sections[k].listDigest) {
                       throw ChunkFallback(platform::FillHoles(texts::kWhyBadList, {Num(k)}));
                     }
                     std::optional<std::vector<integrity::ChunkRef>> chunks =
                         integrity::ParseSectionList(top, k, list);
                     if (!chunks) {
                       throw ChunkFallback(platform::FillHoles(texts::kWhyBadList, {Num(k)}));
                     }
                     Keep(listOffsets_[k], list);
                     TakeChunks(*chunks, sectionOffsets_[k]);
                     // Marked once every chunk has been taken or listed as missing. An exception
                     // halfway leaves the section unmarked, and the verified prefix ends at its
                     // start.
                     sectionTaken_[k] = true;
                   });
    // Counted ahead of the request, so CheckHalf can give up before these bytes are downloaded.
    // Chunks found missing are counted while the lists arrive.
    plan_.indexBytes += static_cast<std::int64_t>(bytes);
    CheckHalf();
    AskIndex([&] {
      request_.client->Get(RangeRequest(request_, indexUrl_, first, first + bytes - 1), sink);
    });
    // The transfer ended without an exception but short of the range, so at least one list was not
    // handed over in full.
    if (!sink.Complete()) {
      throw ChunkFallback(platform::FillHoles(texts::kWhyCut, {"NetworkError"}));
    }
  }

  void TakeChunks(const std::vector<integrity::ChunkRef>& chunks, std::uint64_t offset) {
    for (const integrity::ChunkRef& chunk : chunks) {
      if (!TakeChunk(chunk, offset)) {
        Missing(chunk, offset);
      }
      offset += chunk.length;
    }
  }

  // Tries the chunk where it belongs first, then each local candidate, and writes a local copy
  // once its bytes have been hashed and match. False means it has to be fetched, which is also the
  // answer for a chunk longer than the buffer.
  bool TakeChunk(const integrity::ChunkRef& chunk, std::uint64_t offset) {
    if (chunk.length > buffer_.size()) {
      return false;
    }
    const std::span<std::uint8_t> bytes(buffer_.data(), chunk.length);
    if (offset + chunk.length <= tmpSize_ && ReadExactly(tmp_, offset, bytes) &&
        ChunkIs(bytes, chunk.digest)) {
      plan_.inPlaceBytes += chunk.length;
      return true;
    }
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      for (const ChunkSource::Chunk& candidate : sources_[i]->Candidates(chunk.digest)) {
        if (candidate.length != chunk.length) {
          continue;
        }
        platform::File& file = SourceFile(i);
        // The digest under which the candidate was found may be out of date for the file as it is
        // now, hence the hash of the bytes just read.
        if (file.IsOpen() && ReadExactly(file, candidate.offset, bytes) &&
            ChunkIs(bytes, chunk.digest)) {
          wrote_ = true;
          tmp_.WriteAt(static_cast<std::int64_t>(offset), bytes);
          plan_.localBytes += chunk.length;
          return true;
        }
      }
    }
    return false;
  }

  void Missing(const integrity::ChunkRef& chunk, std::uint64_t offset) {
    firstMissing_ = std::min(firstMissing_, offset);
    const RangePiece piece{offset, chunk.length, true, chunk.digest};
    std::vector<ChunkRange>& ranges = plan_.ranges;
    // Chunks arrive in rising offset order, so the gap cannot be negative. After a range
    // 1000-1500, a 400-byte chunk at 1600 joins it if 100 is within kRangeGapBytes and 1000 within
    // kMaxRangeBytes. The range then has pieces of 500, 100 (gap) and 400.
    if (!ranges.empty() && offset - ranges.back().end <= kRangeGapBytes &&
        offset + chunk.length - ranges.back().first <= kMaxRangeBytes) {
      ChunkRange& last = ranges.back();
      // The gap is downloaded along with the chunk, so it counts as well: 500 bytes in that
      // example, not 400.
      plan_.rangeBytes += static_cast<std::int64_t>(offset + chunk.length - last.end);
      if (offset > last.end) {
        // The gap becomes a piece of its own with fetch off, so the pieces cover the range without
        // holes and PiecesSink can find its place by counting.
        last.pieces.push_back(
            RangePiece{last.end, static_cast<std::uint32_t>(offset - last.end), false, {}});
      }
      last.pieces.push_back(piece);
      last.end = offset + chunk.length;
    } else {
      ranges.push_back(ChunkRange{offset, offset + chunk.length, {piece}});
      plan_.rangeBytes += chunk.length;
    }
    CheckHalf();
  }

  void CheckHalf() const {
    const std::int64_t fetched = plan_.rangeBytes + plan_.indexBytes;
    // Index and ranges together may reach half the file size, rounded down: for 1001 bytes, 500
    // passes and 501 ends the chunked update. It is called after each addition, so preparation
    // stops as soon as the limit is passed.
    if (static_cast<std::uint64_t>(fetched) > size_ / 2) {
      throw ChunkFallback(platform::FillHoles(
          texts::kWhyHalf, {Num(static_cast<std::uint64_t>(fetched)), Num(size_)}));
    }
  }

  const PatchRequest& request_;
  const std::string& indexUrl_;
  const integrity::ChunkLine& line_;
  const std::uint64_t size_;
  platform::File& tmp_;
  const std::vector<const ChunkSource*>& sources_;
  std::vector<platform::File> sourceFiles_;
  std::vector<bool> sourceTried_;
  bool wrote_ = false;  // something was written into the temporary file
  // Where the new index is stored; null when none was asked for or after a failed write.
  platform::File* keep_;

  // Where each section's list starts within the index, used to place the lists written by Keep.
  std::vector<std::uint64_t> listOffsets_;
  platform::Bytes list_;  // the list the last ListDigestAt made
  std::uint64_t tmpSize_ = 0;
  std::uint64_t indexTotal_ = 0;
  std::uint64_t firstMissing_ = 0;
  std::vector<bool> sectionTaken_;  // its chunks are all right in place or left to fetch
  std::vector<std::uint64_t> sectionOffsets_;
  // Shared by ListDigestAt and TakeChunk; its content lasts until the next read into it.
  std::vector<std::uint8_t> buffer_;
  PatchPlan plan_;
};

// Writes the chunks of one range as they complete; the gaps between them are passed over.
class PiecesSink final : public ExactRangeSink {
 public:
  // Begins at piece `from`, while the range's end is exclusive, hence the - 1. `done` and
  // `received` belong to FetchRange and outlast this sink; the partly gathered piece does not, so
  // a retry asks for that piece again from its start.
  PiecesSink(const std::string& url, const ChunkRange& range, std::size_t from, std::uint64_t size,
             bool passBusy, platform::File& tmp, std::size_t& done,
             const std::function<void(std::int64_t)>& onChunk, std::int64_t& received)
      : ExactRangeSink(url, range.pieces[from].offset, range.end - 1, size, passBusy, false),
        range_(range),
        tmp_(tmp),
        done_(done),
        onChunk_(onChunk),
        received_(received) {}

 private:
  void Take(platform::ByteView chunk) override {
    while (!chunk.empty() && done_ < range_.pieces.size()) {
      const RangePiece& piece = range_.pieces[done_];
      const std::size_t n = std::min<std::size_t>(chunk.size(), piece.length - gathered_);
      // Gap bytes are counted but not stored, so what the temporary file holds there stays
      // untouched.
      if (piece.fetch) {
        bytes_.insert(bytes_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
      }
      gathered_ += n;
      chunk = chunk.subspan(n);
      if (gathered_ < piece.length) {
        break;
      }
      if (piece.fetch) {
        // The digest is checked before the write, so a wrong chunk does not reach the file and
        // ends the chunked update instead of being retried.
        if (!ChunkIs(bytes_, piece.digest)) {
          throw ChunkFallback(platform::FillHoles(texts::kWhyBadChunk, {Num(piece.offset)}));
        }
        tmp_.WriteAt(static_cast<std::int64_t>(piece.offset), bytes_);
      }
      // Gaps are included, and a piece counts when it is whole. With pieces of 500, 100 (gap) and
      // 400 and a cut after 550 bytes, this stands at 500 and `done_` at 1.
      received_ += piece.length;
      bytes_.clear();
      gathered_ = 0;
      ++done_;
      if (onChunk_) {
        onChunk_(received_);
      }
    }
  }

  const ChunkRange& range_;
  platform::File& tmp_;
  std::size_t& done_;
  const std::function<void(std::int64_t)>& onChunk_;
  std::int64_t& received_;
  platform::Bytes bytes_;
  std::uint32_t gathered_ = 0;
};

}  // namespace

PatchPlan PreparePatch(const PatchRequest& request, const std::string& indexUrl,
                       const integrity::ChunkLine& line, std::int64_t size, platform::File& tmp,
                       const std::vector<const ChunkSource*>& sources, platform::File* keep,
                       std::int64_t& verifiedPrefix) {
  // `verifiedPrefix` is set on every way out, exceptions included, so the caller can read it after
  // a failure.
  verifiedPrefix = 0;
  if (line.topLength < integrity::kChunkHeaderBytes || size <= 0) {
    throw ChunkFallback(std::string(texts::kWhyBadTop));
  }
  // Built outside the try block, so the handler can still ask it what was written and how far the
  // file is known right.
  Preparation preparation(request, indexUrl, line, size, tmp, sources, keep);
  try {
    PatchPlan plan = preparation.Run();
    verifiedPrefix = plan.verifiedPrefix;
    return plan;
  } catch (...) {
    // If nothing was written, the file is as the caller left it and the marker says so. Otherwise
    // the prefix tells how much of it is known to match the new content.
    verifiedPrefix = preparation.Wrote() ? preparation.VerifiedPrefix() : kTemporaryUntouched;
    throw;
  }
}

void FetchRange(const PatchRequest& request, const std::string& url, std::int64_t size,
                const ChunkRange& range, platform::File& tmp,
                const std::function<void(std::int64_t)>& onChunk, bool passBusy,
                const platform::Sleeper& sleep) {
  // Both live across attempts, so a retry goes on behind the last completed piece and the progress
  // passed to onChunk does not fall back.
  std::size_t done = 0;
  std::int64_t received = 0;
  // The name reported when the body ended short without an exception on every attempt.
  std::string lastError = "NetworkError";
  // Each request counts as an attempt, even one that completed some pieces.
  for (int attempt = 1; attempt <= kRangeAttempts && done < range.pieces.size(); ++attempt) {
    // After a cut this can be the start of a gap piece, which is then requested like any other.
    const std::uint64_t first = range.pieces[done].offset;
    PiecesSink sink(url, range, done, static_cast<std::uint64_t>(size), passBusy, tmp, done,
                    onChunk, received);
    try {
      request.client->Get(RangeRequest(request, url, first, range.end - 1), sink);
    } catch (const ChunkFallback&) {
      throw;
    } catch (const platform::HttpCancelled&) {
      throw;
    } catch (const platform::NetworkError& e) {
      lastError = platform::ErrorTypeName(e);
    }
    // Reached after a network error and after a body that merely ended short. The last attempt is
    // not followed by a pause, and RetryPause gets 0 whichever attempt failed.
    if (done < range.pieces.size() && attempt < kRangeAttempts) {
      sleep(RetryPause(0));
    }
  }
  if (done < range.pieces.size()) {
    throw ChunkFallback(platform::FillHoles(texts::kWhyCut, {lastError}));
  }
}

platform::Sha256Digest DigestOf(platform::File& file) {
  platform::Sha256 digest;
  std::vector<std::uint8_t> buffer(kDownloadBufferBytes);
  for (std::int64_t at = 0;;) {
    // A read may return less than the buffer holds, so the offset advances by what arrived and a
    // read of zero bytes marks the end. Read errors are not caught here and go to the caller.
    const std::size_t got = file.ReadAt(at, buffer);
    if (got == 0) {
      break;
    }
    digest.Update(platform::ByteView(buffer.data(), got));
    at += static_cast<std::int64_t>(got);
  }
  return digest.Final();
}

}  // namespace morvane::updater
