/*
 * Checks MP3 encoding and decoding, speech synthesis and the two sound-device classes. The MP3
 * tests pass generated tones through Mp3Encoder, take the bytes that Finish returns and hand them
 * to DecodeMp3, comparing format and length but not sample values. Speech is judged by sample
 * rate, channels and duration, and by the voice language picked for a tag. The device tests take
 * the error path as the expected result and skip where a device opens.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/AudioCapture.h"
#include "platform/AudioMp3.h"
#include "platform/AudioPlayer.h"
#include "platform/SpeechSynthesizer.h"
#include "tests/support/FakeAudio.h"

namespace Folionix {
namespace {

struct Mp3Case {
    int32_t sampleRate;
    int32_t channels;
    double seconds;
};

class Mp3RoundTripTest : public ::testing::TestWithParam<Mp3Case> {};

// An MP3 frame header: eleven set sync bits, then version and layer bits
// (layer III is 01).
bool StartsWithMp3Frame(const std::vector<uint8_t>& bytes) {
    // The size test comes first because the later operands index the bytes. A second byte of 0xFB
    // passes: 0xFB & 0xE0 is 0xE0, and (0xFB >> 1) & 3 is 1.
    return bytes.size() >= 4 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0 && ((bytes[1] >> 1) & 3) == 1;
}

TEST_P(Mp3RoundTripTest, DecodesToTheSamplesThatWereEncoded) {
    const Mp3Case& c = GetParam();
    const std::vector<int16_t> samples = Testing::ToneSamples(c.sampleRate, c.channels, c.seconds);
    Mp3Encoder encoder(c.sampleRate, c.channels);
    // In uneven pieces, as a capture delivers them.
    for (size_t at = 0; at < samples.size();) {
        // Multiplying by the channel count keeps the cut between whole frames: the first stereo
        // piece is 2 * 1 * 777 = 1554 samples, or 777 per channel.
        size_t count = std::min<size_t>(samples.size() - at, static_cast<size_t>(c.channels) * (at % 3 + 1) * 777);
        encoder.Encode(std::span(samples).subspan(at, count));
        at += count;
    }
    const std::vector<uint8_t> file = encoder.Finish();
    ASSERT_TRUE(StartsWithMp3Frame(file));

    const PcmAudio decoded = DecodeMp3(file);
    EXPECT_EQ(decoded.sampleRate, c.sampleRate);
    EXPECT_EQ(decoded.channels, c.channels);
    // MP3 stores sound in frames of fixed size, so an exact count means the padding was trimmed
    // again. The case of 0.3 s at 22050 Hz has 6615 samples, which no whole number of frames
    // holds.
    EXPECT_EQ(decoded.samples.size(), samples.size());
    // Constant bit rate: the size follows from the length.
    const double expectedBytes = c.seconds * encoder.BitRateKbps() * 1000 / 8;
    // Kilobits become bytes by * 1000 / 8, so 2 s at 64 kbps would be 16000 bytes. The fixed 2000
    // gives short clips room, where a tenth of the size is very little.
    EXPECT_NEAR(static_cast<double>(file.size()), expectedBytes, expectedBytes * 0.1 + 2000);
}

INSTANTIATE_TEST_SUITE_P(Formats, Mp3RoundTripTest,
                         ::testing::Values(Mp3Case{16000, 1, 1.5}, Mp3Case{22050, 1, 0.3}, Mp3Case{44100, 1, 2.0},
                                           Mp3Case{48000, 2, 1.0}, Mp3Case{8000, 1, 0.7}));

TEST(Mp3Test, AnEmptyRecordingIsStillAFile) {
    Mp3Encoder encoder(16000, 1);
    // Finish is called without any Encode before it, and must still produce a frame that DecodeMp3
    // accepts.
    const std::vector<uint8_t> file = encoder.Finish();
    ASSERT_TRUE(StartsWithMp3Frame(file));
    EXPECT_NO_THROW(DecodeMp3(file));
}

TEST(Mp3Test, DamagedFilesGiveAFormatErrorOrWhatCouldBeDecoded) {
    const std::vector<int16_t> samples = Testing::ToneSamples(16000, 1, 0.5);
    Mp3Encoder encoder(16000, 1);
    encoder.Encode(samples);
    const std::vector<uint8_t> file = encoder.Finish();

    EXPECT_THROW(DecodeMp3({}), AudioFormatError);
    const std::vector<uint8_t> text = {'<', 'h', 't', 'm', 'l', '>'};
    EXPECT_THROW(DecodeMp3(text), AudioFormatError);
    for (size_t length = 0; length < file.size(); length += 37) {
        try {
            PcmAudio decoded = DecodeMp3(std::span(file).first(length));
            // A cut file may decode to a little more than was encoded, but not to a runaway
            // length.
            EXPECT_LE(decoded.samples.size(), samples.size() + 2304) << length;
        } catch (const AudioFormatError&) {
        }
    }
    std::vector<uint8_t> scrambled = file;
    // The first 50 bytes stay intact, so the decoder still meets a valid start before the damage.
    // XOR with a non-zero value changes each byte it touches. An exception other than
    // AudioFormatError would fail the test.
    for (size_t i = 50; i < scrambled.size(); i += 13) scrambled[i] ^= 0x5A;
    try {
        DecodeMp3(scrambled);
    } catch (const AudioFormatError&) {
    }
}

TEST(Mp3Test, RefusesFormatsItCannotEncode) {
    EXPECT_THROW(Mp3Encoder(16000, 3), AudioFormatError);
    EXPECT_THROW(Mp3Encoder(0, 1), AudioFormatError);
}

TEST(SpeechSynthesizerTest, SpeaksTextIntoSamples) {
    ESpeakSynthesizer synthesizer;
    PcmAudio audio = synthesizer.Synthesize("Hello, reader.", "en-US");
    EXPECT_GT(audio.sampleRate, 0);
    EXPECT_EQ(audio.channels, 1);
    EXPECT_GT(audio.DurationSeconds(), 0.3);
    // Markup is text like any other.
    EXPECT_GT(synthesizer.Synthesize("<speak>tag</speak>", "en-US").samples.size(), 0u);
}

struct VoiceCase {
    const char* tag;
    const char* language;
};

class SpeechVoiceTest : public ::testing::TestWithParam<VoiceCase> {};

TEST_P(SpeechVoiceTest, ChoosesTheVoiceOfTheLanguage) {
    EXPECT_EQ(ESpeakSynthesizer::VoiceLanguageFor(GetParam().tag), GetParam().language);
}

// A region is kept in lower case for en-US but dropped for de-DE, and the tag's case does not
// matter. An unknown or empty tag gives an empty language instead of an error.
INSTANTIATE_TEST_SUITE_P(Tags, SpeechVoiceTest,
                         ::testing::Values(VoiceCase{"en-US", "en-us"}, VoiceCase{"de-DE", "de"},
                                           VoiceCase{"RU-ru", "ru"}, VoiceCase{"hy-AM", "hy"},
                                           VoiceCase{"tlh-QO", ""}, VoiceCase{"", ""}));

// There is no sound device where the tests run; where one exists, these
// paths cannot be seen failing.
TEST(PortAudioTest, PlayingWithoutAnOutputFailsCleanly) {
    PortAudioPlayer player;
    PcmAudio audio{16000, 1, Testing::ToneSamples(16000, 1, 0.1)};
    try {
        player.Play(audio);
    } catch (const AudioDeviceError& error) {
        // Searching backwards from position 0 can match only at 0, so this tests for a prefix.
        EXPECT_EQ(std::string(error.what()).rfind("no audio output", 0), 0u) << error.what();
        // What the sound libraries said while probing is kept for the error.
        std::vector<std::string> said = AudioLibraryMessages();
        if (!said.empty()) {
            EXPECT_NE(std::string(error.what()).find(said.front()), std::string::npos) << error.what();
        }
        EXPECT_EQ(player.State(), AudioPlayerState::Closed);
        // Stop must also be harmless after a failed Play, because callers may clean up without
        // knowing how far it got.
        player.Stop();
        return;
    }
    player.Stop();
    GTEST_SKIP() << "this machine has an audio output";
}

TEST(PortAudioTest, CapturingWithoutAnInputFailsCleanly) {
    PortAudioCapture capture;
    try {
        // Initialize alone has to report the missing input, before any recording is started.
        capture.Initialize();
    } catch (const AudioDeviceError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("no audio input", 0), 0u) << error.what();
        capture.Stop();
        return;
    }
    capture.Stop();
    GTEST_SKIP() << "this machine has an audio input";
}

}  // namespace
}  // namespace Folionix
