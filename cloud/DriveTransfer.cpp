#include <algorithm>
#include <fstream>
#include <system_error>

#include "cloud/GraphDrive.h"
#include "foundation/Analytics.h"
#include "foundation/JsonParser.h"

namespace Folionix {

namespace {

constexpr size_t StreamBufferSize = 4096;

struct OpenedFile {
    std::shared_ptr<std::ifstream> stream;
    int64_t length = 0;
};

OpenedFile OpenForReading(const std::filesystem::path& path) {
    auto stream = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (!*stream)
        throw std::filesystem::filesystem_error("Cannot open the file for reading", path,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    stream->seekg(0, std::ios::end);
    std::streamoff length = stream->tellg();
    stream->seekg(0, std::ios::beg);
    if (length < 0 || !*stream)
        throw std::filesystem::filesystem_error("Cannot read the file", path, std::make_error_code(std::errc::io_error));
    return {std::move(stream), static_cast<int64_t>(length)};
}

// A request body that streams the first `length` bytes of the file in pieces
// of the stream buffer's size.
HttpBodySource StreamBody(std::shared_ptr<std::ifstream> stream, int64_t length) {
    auto left = std::make_shared<int64_t>(length);
    return [stream = std::move(stream), left](uint8_t* buffer, size_t size) -> size_t {
        size_t wanted = static_cast<size_t>(std::min<int64_t>({static_cast<int64_t>(size),
                                                               static_cast<int64_t>(StreamBufferSize), *left}));
        if (wanted == 0) return 0;
        stream->read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(wanted));
        size_t read = static_cast<size_t>(stream->gcount());
        // A file that shrank under the upload cannot deliver the length announced.
        if (read == 0) throw std::runtime_error("The file being uploaded ended early");
        *left -= static_cast<int64_t>(read);
        return read;
    };
}

[[noreturn]] void ThrowUnauthorizedUpload(int status) {
    throw LibraryException(std::string(CloudErrorCodes::UnauthorizedBookUpload), HttpStatusName(status));
}

std::optional<std::string> ReadUploadUrl(std::string_view text) {
    JsonParser parser(text);
    std::optional<std::string> uploadUrl;
    if (parser.ReadObjectStart()) {
        do {
            std::optional<std::string> key = parser.ReadKey();
            if (key == "uploadUrl")
                uploadUrl = parser.ReadString();
            else if (key == "error")
                ThrowGraphError(parser);
            else
                parser.SkipValue();
        } while (parser.ReadNextMember());
    }
    parser.Expect('}');
    return uploadUrl;
}

bool IsAcceptableAddress(const std::string& address) {
    try {
        GraphSession::CheckBaseAddress(address);
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

}  // namespace

Task<std::string> GraphDrive::PutFileAsync(std::string folderHandle, std::string name, std::filesystem::path localFile,
                                           CancellationToken cancellation) {
    OpenedFile file = OpenForReading(localFile);

    if (file.length < SimpleUploadLimit) {
        for (int attempt = 1;; ++attempt) {
            // Streamed, so a throttled upload reads the file again from its start.
            if (attempt > 1) file = OpenForReading(localFile);
            HttpRequest request(HttpMethod::Put, DrivePaths::UploadContent(folderHandle, name));
            request.timeout = SimpleUploadTimeout;
            request.headers.Set("Content-Length", std::to_string(file.length));
            request.bodySource = StreamBody(file.stream, file.length);
            Task<Exchange> sent = SendAsync(std::move(request), cancellation);
            Exchange exchange = co_await sent;
            if (std::optional<std::chrono::seconds> wait = ThrottledRetryDelay(exchange.response, attempt)) {
                Task<void> waited = WaitBeforeRetryAsync(*wait, cancellation);
                co_await waited;
                continue;
            }
            if (exchange.response.statusCode == 401) ThrowUnauthorizedUpload(401);
            EnsureGraphSuccess("PutFileAsync", exchange.request, exchange.response);
            co_return exchange.response.BodyText();
        }
    }

    HttpRequest session(HttpMethod::Post, DrivePaths::UploadSession(folderHandle, name));
    // The drive reads a session's conflict behaviour inside "item" only; at
    // the top level it is passed over, and a file of the name is replaced.
    session.SetBody(BuildGraphBody("{'item':{'@microsoft.graph.conflictBehavior':'rename'}}"));
    session.headers.Set("Content-Type", "application/json; charset=utf-8");
    Exchange opened = co_await SendAsync(std::move(session), cancellation);
    if (opened.response.statusCode == 401) ThrowUnauthorizedUpload(401);
    EnsureGraphSuccess("PutFileAsync-BIG", opened.request, opened.response);
    std::optional<std::string> uploadUrl = ReadUploadUrl(opened.response.BodyText());
    if (!uploadUrl)
        throw LibraryException("HTTP error (PutFileAsync-PART): the upload session has no upload address");
    // The chunks go where the drive says; book bytes only go there over
    // https (or to a loopback host), as every other request does.
    if (!IsAcceptableAddress(*uploadUrl))
        throw LibraryException("The cloud drive gave an upload address that is refused: " +
                               AddressWithoutQuery(*uploadUrl));

    std::vector<uint8_t> buffer(static_cast<size_t>(ChunkSize));
    std::string lastBody;
    int64_t offset = 0;
    while (offset < file.length) {
        cancellation.ThrowIfCancellationRequested();
        size_t wanted = static_cast<size_t>(std::min<int64_t>(ChunkSize, file.length - offset));
        file.stream->read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(wanted));
        size_t read = static_cast<size_t>(file.stream->gcount());
        if (read == 0) throw std::runtime_error("The file being uploaded ended early");

        HttpRequest chunk(HttpMethod::Put, *uploadUrl);
        chunk.body.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read));
        chunk.headers.Set("Content-Length", std::to_string(read));
        chunk.headers.Set("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                               std::to_string(offset + static_cast<int64_t>(read) - 1) + "/" +
                                               std::to_string(file.length));
        HttpRequest described(chunk.method, chunk.url);
        HttpResponse response;
        for (int attempt = 1;; ++attempt) {
            Task<HttpResponse> sent = session_->SendWithoutTokenAsync(chunk, cancellation);
            response = co_await sent;
            std::optional<std::chrono::seconds> wait = ThrottledRetryDelay(response, attempt);
            if (!wait) break;
            Task<void> waited = WaitBeforeRetryAsync(*wait, cancellation);
            co_await waited;
        }
        EnsureGraphSuccess("PutFileAsync-PART", described, response, StatusMapping::NoUnauthorized);
        lastBody = response.BodyText();
        offset += static_cast<int64_t>(read);
    }
    co_return lastBody;
}

Task<std::string> GraphDrive::PutTextAsync(std::string folderHandle, std::string name, std::string text,
                                           CancellationToken cancellation) {
    HttpRequest request(HttpMethod::Put, DrivePaths::UploadContent(folderHandle, name));
    request.SetBody(text);
    Exchange exchange = co_await SendAsync(std::move(request), cancellation);
    EnsureGraphSuccess("PutTextAsync", exchange.request, exchange.response);
    co_return exchange.response.BodyText();
}

Task<std::vector<uint8_t>> GraphDrive::GetStreamAsync(std::string fileHandle, CancellationToken cancellation) {
    Exchange exchange =
        co_await SendAsync(HttpRequest(HttpMethod::Get, DrivePaths::FileContent(fileHandle)), cancellation);
    EnsureGraphSuccess("GetStreamAsync", exchange.request, exchange.response);
    co_return std::move(exchange.response.body);
}

Task<StorageQuota> GraphDrive::ReadStorageQuotaAsync(CancellationToken cancellation) {
    StorageQuota quota;
    try {
        Exchange exchange =
            co_await SendAsync(HttpRequest(HttpMethod::Get, std::string(DrivePaths::Drive)), cancellation);
        // The status is not looked at: an error answer says so in its body.
        std::string text = exchange.response.BodyText();
        JsonParser parser(text);
        if (parser.ReadObjectStart()) {
            do {
                std::optional<std::string> key = parser.ReadKey();
                if (key == "quota") {
                    if (parser.ReadObjectStart()) {
                        do {
                            std::optional<std::string> member = parser.ReadKey();
                            if (member == "total")
                                quota.total = parser.ReadInteger();
                            else if (member == "remaining")
                                quota.remaining = parser.ReadInteger();
                            else
                                parser.SkipValue();
                        } while (parser.ReadNextMember());
                    }
                    parser.Expect('}');
                } else if (key == "error") {
                    Analytics::LogError(135);
                    ThrowGraphError(parser);
                } else {
                    parser.SkipValue();
                }
            } while (parser.ReadNextMember());
        }
        parser.Expect('}');
    } catch (...) {
        Analytics::LogError(130);
    }
    co_return quota;
}

}  // namespace Folionix
