#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/AudioCapture.h"
#include "platform/AudioMp3.h"
#include "platform/AudioPlayer.h"
#include "platform/HttpClient.h"
#include "platform/LoopbackRedirect.h"
#include "platform/SecretStore.h"
#include "platform/SharedLibrary.h"
#include "platform/Scheduler.h"
#include "platform/SpeechSynthesizer.h"
#include "tests/support/FakeAudio.h"

namespace Folionix {
namespace {

constexpr const char* MissingFile = "libfolionix-missing.so.0";

TEST(SharedLibraryTest, AFileThatCannotBeOpenedIsNamedInTheError) {
    try {
        SharedLibrary library(MissingFile);
        FAIL() << "opened " << MissingFile;
    } catch (const SharedLibraryError& error) {
        EXPECT_NE(std::string(error.what()).find(MissingFile), std::string::npos) << error.what();
    }
}

TEST(SharedLibraryTest, AMissingFunctionIsNamedInTheError) {
    SharedLibrary library("libc.so.6");
    size_t (*length)(const char*) = nullptr;
    library.Resolve(length, "strlen");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("four"), 4u);
    void (*missing)() = nullptr;
    try {
        library.Resolve(missing, "folionix_no_such_function");
        FAIL() << "resolved a function the library lacks";
    } catch (const SharedLibraryError& error) {
        EXPECT_NE(std::string(error.what()).find("folionix_no_such_function"), std::string::npos) << error.what();
    }
}

// One feature of a lazily opened library: the operation the engine calls,
// which answers the text of its error ("" when it succeeds).
struct FeatureCase {
    const char* name;
    SystemLibrary library;
    const char* errorStart;  // the feature's own failure message
    std::function<std::string()> operation;
};

template <class Error>
std::string ErrorOf(const std::function<void()>& operation) {
    try {
        operation();
        return "";
    } catch (const Error& error) {
        return error.what();
    }
}

// No server listens on port 1: with libcurl a request fails to connect.
constexpr const char* UnansweredAddress = "http://127.0.0.1:1/";

PcmAudio ShortTone() {
    PcmAudio audio;
    audio.sampleRate = 16000;
    audio.channels = 1;
    audio.samples = Testing::ToneSamples(16000, 1, 0.05);
    return audio;
}

std::vector<FeatureCase> FeatureCases() {
    return {
        {"Speech", SystemLibrary::Speech, "The speech synthesiser could not start: ",
         [] { return ErrorOf<AudioFormatError>([] { ESpeakSynthesizer().Synthesize("Hello.", "en-US"); }); }},
        {"Playing", SystemLibrary::Sound, "no audio output: ",
         [] { return ErrorOf<AudioDeviceError>([] { PortAudioPlayer().Play(ShortTone()); }); }},
        {"Recording", SystemLibrary::Sound, "no audio input: ",
         [] { return ErrorOf<AudioDeviceError>([] { PortAudioCapture().Initialize(); }); }},
        {"AlsaMessages", SystemLibrary::Alsa, "no audio output: ",
         [] { return ErrorOf<AudioDeviceError>([] { PortAudioPlayer().Play(ShortTone()); }); }},
        {"JackMessages", SystemLibrary::Jack, "no audio input: ",
         [] { return ErrorOf<AudioDeviceError>([] { PortAudioCapture().Initialize(); }); }},
        {"Mp3Encoding", SystemLibrary::Mp3Encoder, "The MP3 encoder could not start: ",
         [] { return ErrorOf<AudioFormatError>([] { Mp3Encoder(16000, 1).Finish(); }); }},
        {"Mp3Decoding", SystemLibrary::Mp3Decoder, "The MP3 decoder could not start: ",
         [] {
             Mp3Encoder encoder(16000, 1);
             encoder.Encode(ShortTone().samples);
             const std::vector<uint8_t> file = encoder.Finish();
             return ErrorOf<AudioFormatError>([&file] { DecodeMp3(file); });
         }},
        // Without libcurl a request fails as without a network, on the
        // calling thread and on the transfer thread alike.
        {"HttpOnTheCallingThread", SystemLibrary::Curl, "HTTP request failed: ",
         [] {
             return ErrorOf<HttpRequestException>(
                 [] { HttpClient::Send(HttpRequest(HttpMethod::Get, UnansweredAddress)); });
         }},
        {"HttpOnTheTransferThread", SystemLibrary::Curl, "HTTP request failed: ",
         [] {
             return ErrorOf<HttpRequestException>([] {
                 HttpClient client(std::make_shared<ThreadPoolScheduler>(2));
                 SyncWait(client.SendAsync(HttpRequest(HttpMethod::Get, UnansweredAddress)));
             });
         }},
        // The sign-in's usual failure, as when no port can be bound.
        {"SignInListener", SystemLibrary::LoopbackModule, "The sign-in cannot listen: its module cannot be loaded: ",
         [] { return ErrorOf<std::runtime_error>([] { LoopbackRedirectListener listener(nullptr); }); }},
    };
}

class LazyLibraryFeatureTest : public ::testing::TestWithParam<FeatureCase> {
protected:
    void TearDown() override { ReplaceSystemLibraryForTesting(GetParam().library, ""); }
};

// The feature fails through its own error, naming the file, as when its
// device or data is missing; once the library can be opened it works again
// (or fails for a reason of its own, such as no device on a build machine).
TEST_P(LazyLibraryFeatureTest, ALibraryThatCannotBeLoadedFailsTheFeatureWithItsError) {
    const FeatureCase& c = GetParam();
    ReplaceSystemLibraryForTesting(c.library, MissingFile);
    const std::string error = c.operation();
    EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << error;
    EXPECT_NE(error.find(MissingFile), std::string::npos) << error;

    ReplaceSystemLibraryForTesting(c.library, "");
    const std::string again = c.operation();
    EXPECT_EQ(again.find(MissingFile), std::string::npos) << again;
    EXPECT_EQ(again.find("cannot open shared object"), std::string::npos) << again;
}

INSTANTIATE_TEST_SUITE_P(Features, LazyLibraryFeatureTest, ::testing::ValuesIn(FeatureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LazyLibraryTest, SpeechWorksOnceItsLibraryCanBeLoadedAgain) {
    ReplaceSystemLibraryForTesting(SystemLibrary::Speech, MissingFile);
    EXPECT_THROW(ESpeakSynthesizer().Synthesize("Hello.", "en-US"), AudioFormatError);
    ReplaceSystemLibraryForTesting(SystemLibrary::Speech, "");
    const PcmAudio audio = ESpeakSynthesizer().Synthesize("Hello.", "en-US");
    EXPECT_GT(audio.sampleRate, 0);
    EXPECT_FALSE(audio.samples.empty());
}

// Without libsecret (or GLib) the store keeps nothing and fails quietly, as
// without a running service.
TEST(LazyLibraryTest, TheSecretStoreWithoutItsLibraryKeepsNothing) {
    for (SystemLibrary library : {SystemLibrary::SecretService, SystemLibrary::GLib}) {
        ReplaceSystemLibraryForTesting(library, MissingFile);
        SecretServiceStore store;
        EXPECT_FALSE(store.Store("folionix-test", "secret"));
        EXPECT_EQ(store.Lookup("folionix-test"), std::nullopt);
        store.Remove("folionix-test");
        ReplaceSystemLibraryForTesting(library, "");
    }
}

}  // namespace
}  // namespace Folionix
