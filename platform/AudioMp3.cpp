/*
 * Turns 16-bit samples into an MP3 file in memory through LAME, and an MP3 file back into samples
 * through libmpg123. Encoding takes a constructed Mp3Encoder, any number of Encode calls that
 * append to output_, and one Finish that ends the file and hands it over. DecodeMp3 is a single
 * call that reads the caller's bytes through two callbacks. Both libraries are reached through
 * lazily loaded function tables, and failures to load, encode or decode surface as
 * AudioFormatError.
 */
#include "platform/AudioMp3.h"

#include <lame/lame.h>
#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/SharedLibrary.h"

namespace Folionix {

// The list is expanded twice in the struct, once to declare the members and once to resolve them,
// so a function added here gets both.
#define FOLIONIX_LAME_FUNCTIONS(F)                                                                                \
    F(lame_init) F(lame_set_in_samplerate) F(lame_set_num_channels) F(lame_set_mode) F(lame_set_VBR)            \
    F(lame_set_brate) F(lame_set_bWriteVbrTag) F(lame_init_params) F(lame_close) F(lame_encode_buffer)          \
    F(lame_encode_buffer_interleaved) F(lame_encode_flush) F(lame_get_lametag_frame)
// Outside the unnamed namespace because the header declares it for Mp3Encoder's pointer.
struct LameFunctions {
    FOLIONIX_LAME_FUNCTIONS(FOLIONIX_LIBRARY_FUNCTION)
    void Resolve(const SharedLibrary& library) { FOLIONIX_LAME_FUNCTIONS(FOLIONIX_RESOLVE_LIBRARY_FUNCTION) }
};

namespace {

#define FOLIONIX_MPG123_FUNCTIONS(F)                                                                              \
    F(mpg123_init) F(mpg123_new) F(mpg123_close) F(mpg123_delete) F(mpg123_param) F(mpg123_format_none)         \
    F(mpg123_rates) F(mpg123_format) F(mpg123_replace_reader_handle) F(mpg123_open_handle) F(mpg123_outblock)   \
    F(mpg123_read) F(mpg123_getformat)
struct Mpg123Functions {
    FOLIONIX_MPG123_FUNCTIONS(FOLIONIX_LIBRARY_FUNCTION)
    void Resolve(const SharedLibrary& library) { FOLIONIX_MPG123_FUNCTIONS(FOLIONIX_RESOLVE_LIBRARY_FUNCTION) }
};

LazyLibrary<LameFunctions> lameLibrary(SystemLibrary::Mp3Encoder);
LazyLibrary<Mpg123Functions> mpg123Library(SystemLibrary::Mp3Decoder);

// The library's functions; throws AudioFormatError ("<what> could not
// start: <reason>") when it cannot be loaded.
template <class Functions>
const Functions& Loaded(LazyLibrary<Functions>& library, const char* what) {
    try {
        return library.Get();
    } catch (const SharedLibraryError& error) {
        throw AudioFormatError(std::string(what) + " could not start: " + error.what());
    }
}

lame_global_flags* Lame(void* handle) { return static_cast<lame_global_flags*>(handle); }

// Enough for a voice. A lower rate would make the frames too small for the
// "Info" frame (LAME then leaves it out, and decoders give back extra
// silence); MPEG-2 and 2.5, the rates below 32 kHz, allow at most 160.
int32_t BitRateFor(int32_t sampleRate, int32_t channels) {
    // At 48000 Hz mono gets 64 kbit/s and stereo 128; at 22050 Hz mono gets 64 and stereo 32 + 64
    // = 96, both under the 160 limit.
    return sampleRate >= 32000 ? 64 * channels : 32 + 32 * channels;
}

// One hour of 48 kHz stereo: more than any voice note, and a cap on what a
// hostile file can make the decoder allocate.
constexpr size_t MaxDecodedSamples = size_t{48000} * 2 * 3600;

}  // namespace

Mp3Encoder::Mp3Encoder(int32_t sampleRate, int32_t channels) : channels_(channels) {
    // Encode divides by the channel count and treats whatever is not mono as stereo, so other
    // counts must stop here.
    if (channels != 1 && channels != 2) throw AudioFormatError("MP3 takes one or two channels");
    if (sampleRate <= 0) throw AudioFormatError("The sound has no sample rate");
    functions_ = &Loaded(lameLibrary, "The MP3 encoder");
    const LameFunctions& lame = *functions_;
    lame_ = lame.lame_init();
    if (!lame_) throw AudioFormatError("The MP3 encoder could not start");
    bitRate_ = BitRateFor(sampleRate, channels);
    lame_global_flags* flags = Lame(lame_);
    // The settings must be in place before lame_init_params, which checks and applies them.
    lame.lame_set_in_samplerate(flags, sampleRate);
    lame.lame_set_num_channels(flags, channels);
    lame.lame_set_mode(flags, channels == 1 ? MONO : JOINT_STEREO);
    lame.lame_set_VBR(flags, vbr_off);
    lame.lame_set_brate(flags, bitRate_);
    // Makes LAME reserve a first frame, which Finish overwrites with the completed tag.
    lame.lame_set_bWriteVbrTag(flags, 1);
    if (lame.lame_init_params(flags) < 0) {
        // The destructor does not run for an object whose constructor throws, so the handle is
        // closed here.
        lame.lame_close(flags);
        lame_ = nullptr;
        throw AudioFormatError("The MP3 encoder refuses " + std::to_string(sampleRate) + " Hz");
    }
}

Mp3Encoder::~Mp3Encoder() {
    if (lame_) functions_->lame_close(Lame(lame_));
}

void Mp3Encoder::Encode(std::span<const int16_t> samples) {
    if (finished_) throw std::logic_error("The MP3 encoder has finished");
    // LAME takes an int count of frames; feed long runs in pieces.
    constexpr size_t Piece = 1 << 16;
    const size_t frames = samples.size() / static_cast<size_t>(channels_);
    for (size_t done = 0; done < frames;) {
        // 150000 frames go in as 65536, 65536 and 18928; for a full piece the buffer is 65536 * 5
        // / 4 + 7200 = 89120 bytes.
        const size_t count = std::min(Piece, frames - done);
        const int16_t* data = samples.data() + done * static_cast<size_t>(channels_);
        // LAME's own bound on what one call writes.
        std::vector<uint8_t> buffer(count * 5 / 4 + 7200);
        // Mono passes the same data as left and right because the call takes two channel pointers.
        // The interleaved call counts frames, not samples, and takes a non-const pointer, hence
        // the cast.
        int written = channels_ == 1
            ? functions_->lame_encode_buffer(Lame(lame_), data, data, static_cast<int>(count), buffer.data(),
                                 static_cast<int>(buffer.size()))
            : functions_->lame_encode_buffer_interleaved(Lame(lame_), const_cast<short*>(data), static_cast<int>(count),
                                             buffer.data(), static_cast<int>(buffer.size()));
        // LAME may hold samples back until later, so zero bytes written is no error.
        if (written < 0) throw AudioFormatError("The MP3 encoder failed (" + std::to_string(written) + ")");
        output_.insert(output_.end(), buffer.begin(), buffer.begin() + written);
        done += count;
    }
}

std::vector<uint8_t> Mp3Encoder::Finish() {
    if (finished_) throw std::logic_error("The MP3 encoder has finished");
    // Set before the flush, so that a failed flush also ends the encoder.
    finished_ = true;
    std::vector<uint8_t> buffer(7200);
    int written = functions_->lame_encode_flush(Lame(lame_), buffer.data(), static_cast<int>(buffer.size()));
    if (written < 0) throw AudioFormatError("The MP3 encoder failed (" + std::to_string(written) + ")");
    output_.insert(output_.end(), buffer.begin(), buffer.begin() + written);
    // The first frame LAME wrote is a placeholder of the tag's size; the
    // tag, complete only now, takes its place.
    std::vector<uint8_t> tag(8192);
    size_t tagSize = functions_->lame_get_lametag_frame(Lame(lame_), tag.data(), tag.size());
    // The tag has the size of the frame it replaces, so nothing after it moves. A size of zero
    // means there is no tag, and the output stays as it was.
    if (tagSize > 0 && tagSize <= output_.size()) std::memcpy(output_.data(), tag.data(), tagSize);
    return std::move(output_);
}

namespace {

// A read position over bytes it does not own; position stays between 0 and bytes.size().
struct MemoryReader {
    std::span<const uint8_t> bytes;
    size_t position = 0;
};

mpg123_ssize_t ReadMemory(void* handle, void* buffer, size_t size) {
    auto& reader = *static_cast<MemoryReader*>(handle);
    // Since position never exceeds the size, the subtraction cannot wrap. At the end count is 0,
    // which mpg123 takes as the end of the input.
    const size_t count = std::min(size, reader.bytes.size() - reader.position);
    if (count > 0) std::memcpy(buffer, reader.bytes.data() + reader.position, count);
    reader.position += count;
    return static_cast<mpg123_ssize_t>(count);
}

off_t SeekMemory(void* handle, off_t offset, int whence) {
    auto& reader = *static_cast<MemoryReader*>(handle);
    off_t base = whence == SEEK_SET ? 0
        : whence == SEEK_CUR        ? static_cast<off_t>(reader.position)
        : whence == SEEK_END        ? static_cast<off_t>(reader.bytes.size())
                                    : -1;
    if (base < 0) return -1;
    // With 1000 bytes, SEEK_END and -128 give 872. Seeking to exactly 1000 is allowed, and the
    // next read gives 0 bytes; a target outside the range fails and leaves position unchanged.
    off_t target = base + offset;
    if (target < 0 || target > static_cast<off_t>(reader.bytes.size())) return -1;
    reader.position = static_cast<size_t>(target);
    return target;
}

struct HandleCloser {
    const Mpg123Functions* mpg123;
    void operator()(mpg123_handle* handle) const {
        mpg123->mpg123_close(handle);
        mpg123->mpg123_delete(handle);
    }
};

}  // namespace

PcmAudio DecodeMp3(std::span<const uint8_t> bytes) {
    const Mpg123Functions& mpg123 = Loaded(mpg123Library, "The MP3 decoder");
    static std::once_flag started;
    // Needed once, before the first handle, by libraries older than 1.27.
    std::call_once(started, [&mpg123] { mpg123.mpg123_init(); });

    int error = MPG123_OK;
    std::unique_ptr<mpg123_handle, HandleCloser> handle(mpg123.mpg123_new(nullptr, &error), HandleCloser{&mpg123});
    if (!handle) throw AudioFormatError("The MP3 decoder could not start");
    mpg123_handle* mh = handle.get();
    // Gapless decoding drops the delay and padding that the "Info" frame records.
    mpg123.mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
    // 16-bit samples at the file's own rate and channel count.
    mpg123.mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123.mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123.mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);

    MemoryReader reader{bytes, 0};
    // The callbacks must be set before mpg123_open_handle, which supplies &reader as the handle
    // they receive.
    if (mpg123.mpg123_replace_reader_handle(mh, &ReadMemory, &SeekMemory, nullptr) != MPG123_OK ||
        mpg123.mpg123_open_handle(mh, &reader) != MPG123_OK)
        throw AudioFormatError("Not an MP3 file");

    PcmAudio audio;
    std::vector<unsigned char> buffer(mpg123.mpg123_outblock(mh));
    for (;;) {
        size_t done = 0;
        int result = mpg123.mpg123_read(mh, buffer.data(), buffer.size(), &done);
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123.mpg123_getformat(mh, &rate, &channels, &encoding);
            // A repeated report of the same format is accepted; a change would mix two rates or
            // channel layouts in one PcmAudio.
            if (audio.sampleRate != 0 && (audio.sampleRate != rate || audio.channels != channels))
                throw AudioFormatError("The MP3 file changes its format midway");
            audio.sampleRate = static_cast<int32_t>(rate);
            audio.channels = channels;
        }
        const size_t samples = done / sizeof(int16_t);
        // Checked before the vector grows. The cap of 345600000 counts the samples of all
        // channels, so 48 kHz mono reaches it after two hours.
        if (audio.samples.size() + samples > MaxDecodedSamples) throw AudioFormatError("The MP3 file is too long");
        if (samples > 0) {
            const size_t start = audio.samples.size();
            audio.samples.resize(start + samples);
            std::memcpy(audio.samples.data() + start, buffer.data(), samples * sizeof(int16_t));
        }
        // Tested after the copy, so samples that arrive along with MPG123_DONE are kept.
        if (result == MPG123_DONE) break;
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT) {
            // A damaged tail after good frames still gives what was decoded.
            if (audio.samples.empty()) throw AudioFormatError("Not an MP3 file");
            break;
        }
    }
    // The input ended before mpg123 reported a format, so there is no sound to return.
    if (audio.sampleRate == 0) throw AudioFormatError("Not an MP3 file");
    return audio;
}

}  // namespace Folionix
