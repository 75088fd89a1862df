/*
 * Runs HTTP and HTTPS requests through libcurl's multi interface, so several downloads can run in
 * parallel on shared connections. Run takes a queue of HttpRequest pointers, and Drive keeps at
 * most `parallel` of them as Transfer objects on the one multi handle. Each Transfer's callbacks
 * stream the body into the request's Sink, collect validators and report progress through the
 * Observer. When libcurl reports a transfer done, Finish writes the status, length, validators,
 * error text and cause back into the HttpRequest, and the Transfer is destroyed before
 * Observer::Ended runs. A Claim lets one Run at a time use the client.
 */
#include "net/httpclient.h"

#include "core/error.h"
#include "core/stoprequest.h"
#include "core/userinterface.h"

#include <QElapsedTimer>
#include <QIODevice>
#include <curl/curl.h>
#include <list>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace {

const char* const UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
const char* const AcceptHeader = "Accept: text/html, */*";
// OpenSSL 3 offers TLS 1.0 and 1.1 only with the lowest security level.
const char* const CipherList = "DEFAULT@SECLEVEL=0";
// The level the certificate chain is checked at: OpenSSL's usual one, which refuses keys shorter
// than 2048 bits and SHA-1 signatures whatever level the handshake runs at.
constexpr int CertificateSecurityLevel = 2;
constexpr long MaxRedirects = 15;
constexpr long ConnectTimeoutSeconds = 30;
// Whatever the address or a redirect says, only these are spoken.
const char* const AllowedProtocols = "http,https";
// Serves both as the longest wait in curl_multi_poll and as the least time between two
// ProcessEvents calls in Run.
constexpr int EventIntervalMs = 250;
// Large receive buffers: fewer write calls for big packages, as the curl tool does.
constexpr long ReceiveBufferBytes = 512 * 1024;

struct CurlGlobal {
    // Runs once per process, from the function-local static in the Handles constructor, before the
    // first multi handle is created.
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// Called for every new TLS connection: the lowest security level of the cipher list would also
// let weak certificates through, so the chain check gets its own level back.
CURLcode KeepCertificateSecurityLevel(CURL*, void* sslContext, void*) {
    // Changes only the level that certificate verification checks at; the cipher list, and so the
    // handshake, stay as set on the handle.
    X509_VERIFY_PARAM_set_auth_level(SSL_CTX_get0_param(static_cast<SSL_CTX*>(sslContext)),
                                     CertificateSecurityLevel);
    return CURLE_OK;
}

QString RequestFailure(const QString& address, const QString& reason) {
    // Builds the text through OrvantoError::Failure but keeps only the message, which Finish
    // stores in HttpRequest::Error.
    return OrvantoError::Failure(QStringLiteral("Richiesta HTTP"), address, reason).Message();
}

} // namespace

// The multi handle that owns the shared connections, and the transfers running on it.
struct HttpClient::Handles {
    CURLM* Multi = nullptr;
    std::list<std::unique_ptr<Transfer>> Running;

    Handles() {
        static const CurlGlobal global;
        Multi = curl_multi_init();
        if (Multi == nullptr)
            throw OrvantoError(QStringLiteral("Impossibile inizializzare il client HTTP"));
    }
    ~Handles();
};

// One request on the wire: its easy handle, its headers and what has arrived so far.
struct HttpClient::Transfer {
    // These are references, so the caller's HttpRequest and Observer must outlive the transfer;
    // Drive destroys every Transfer before Run returns.
    HttpRequest& Request;
    const Observer& Watcher;
    CURLM* Multi;
    CURL* Easy = nullptr;
    curl_slist* Headers = nullptr;
    QByteArray Url, CaFile, Range;
    char ErrorText[CURL_ERROR_SIZE] = {};
    // Begun records that Begin has run for this answer. SinkFailed and RestartFailed record which
    // local step made Write return 0, so that ErrorOf and CauseOf can tell these stops apart from
    // network errors.
    bool Begun = false;
    bool SinkFailed = false;
    bool RestartFailed = false;
    QByteArray ETag, LastModified;

    Transfer(HttpRequest& request, const Observer& observer, CURLM* multi, const TlsSettings& tls)
        : Request(request), Watcher(observer), Multi(multi), Easy(curl_easy_init()),
          Url(request.Address.toUtf8()), CaFile(tls.CaCertificateFile.toLocal8Bit()) {
        Headers = curl_slist_append(nullptr, AcceptHeader);
        // A resume needs both an offset and a validator. Range "N-" asks for the bytes from N on,
        // and If-Range makes the server send the whole file instead when the validator no longer
        // matches: ResumeFrom 4096 gives "4096-".
        if (request.ResumeFrom > 0 && !request.Validator.isEmpty()) {
            Range = QByteArray::number(request.ResumeFrom) + '-';
            Headers = curl_slist_append(Headers, "If-Range: " + request.Validator);
        }
        if (!request.IfNoneMatch.isEmpty())
            Headers = curl_slist_append(Headers, "If-None-Match: " + request.IfNoneMatch);
        if (!request.IfModifiedSince.isEmpty())
            Headers = curl_slist_append(Headers, "If-Modified-Since: " + request.IfModifiedSince);
        // curl_slist_append returns null when it fails, so a null list here means the headers
        // could not be built.
        if (Easy == nullptr || Headers == nullptr)
            throw OrvantoError(QStringLiteral("Impossibile inizializzare il client HTTP"));
        // Lets Drive find this Transfer again from the easy handle of a finished message.
        curl_easy_setopt(Easy, CURLOPT_PRIVATE, this);
        curl_easy_setopt(Easy, CURLOPT_URL, Url.constData());
        curl_easy_setopt(Easy, CURLOPT_ERRORBUFFER, ErrorText);
        curl_easy_setopt(Easy, CURLOPT_HTTPHEADER, Headers);
        curl_easy_setopt(Easy, CURLOPT_USERAGENT, UserAgent);
        curl_easy_setopt(Easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(Easy, CURLOPT_MAXREDIRS, MaxRedirects);
        // Redirects keep the protection of the first address: from https only to https.
        curl_easy_setopt(Easy, CURLOPT_PROTOCOLS_STR, AllowedProtocols);
        // From an https address, redirects may go only to https. A refused redirect ends in
        // CURLE_UNSUPPORTED_PROTOCOL, and ErrorOf explains it with the target address.
        curl_easy_setopt(Easy, CURLOPT_REDIR_PROTOCOLS_STR, Secure() ? "https" : AllowedProtocols);
        // A status of 400 or more ends the transfer with CURLE_HTTP_RETURNED_ERROR, so the body of
        // an error page never reaches the sink.
        curl_easy_setopt(Easy, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(Easy, CURLOPT_BUFFERSIZE, ReceiveBufferBytes);
        curl_easy_setopt(Easy, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
        // Running past MaxSeconds in total, or staying below MinBytesPerSecond for SlowSeconds,
        // gives CURLE_OPERATION_TIMEDOUT; ErrorOf reports it with these three values.
        curl_easy_setopt(Easy, CURLOPT_TIMEOUT, request.Limits.MaxSeconds);
        curl_easy_setopt(Easy, CURLOPT_LOW_SPEED_LIMIT, request.Limits.MinBytesPerSecond);
        curl_easy_setopt(Easy, CURLOPT_LOW_SPEED_TIME, request.Limits.SlowSeconds);
        // The TLS 1.0 minimum is ORed with the library's default maximum, which is how libcurl
        // takes a version range in one option.
        curl_easy_setopt(Easy, CURLOPT_SSLVERSION,
                         static_cast<long>(CURL_SSLVERSION_TLSv1_0) |
                             static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT));
        curl_easy_setopt(Easy, CURLOPT_SSL_CIPHER_LIST, CipherList);
        curl_easy_setopt(Easy, CURLOPT_SSL_CTX_FUNCTION, &KeepCertificateSecurityLevel);
        curl_easy_setopt(Easy, CURLOPT_SSL_VERIFYPEER, tls.VerifyCertificate ? 1L : 0L);
        // Level 2 checks the certificate's name against the host. Both checks go off together when
        // the settings turn verification off.
        curl_easy_setopt(Easy, CURLOPT_SSL_VERIFYHOST, tls.VerifyCertificate ? 2L : 0L);
        // A null CAINFO leaves libcurl's default trust store in use.
        curl_easy_setopt(Easy, CURLOPT_CAINFO, CaFile.isEmpty() ? nullptr : CaFile.constData());
        // Concurrent requests to one server wait for a connection of the pool, or share one.
        curl_easy_setopt(Easy, CURLOPT_PIPEWAIT, request.AtOnce ? 0L : 1L);
        curl_easy_setopt(Easy, CURLOPT_HEADERFUNCTION, &Transfer::Header);
        curl_easy_setopt(Easy, CURLOPT_HEADERDATA, this);
        // A HEAD request has no write callback, so Write never calls Begin for it, and Finish
        // skips that call too.
        if (request.HeadOnly) {
            curl_easy_setopt(Easy, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &Transfer::Write);
            curl_easy_setopt(Easy, CURLOPT_WRITEDATA, this);
            if (!Range.isEmpty())
                curl_easy_setopt(Easy, CURLOPT_RANGE, Range.constData());
        }
        // The destructor does not run when a constructor throws, so the easy handle and the header
        // list are freed here.
        if (curl_multi_add_handle(Multi, Easy) != CURLM_OK) {
            Release();
            throw OrvantoError(QStringLiteral("Impossibile avviare la richiesta HTTP"));
        }
    }

    // Removing the easy handle from the multi handle comes before Release cleans it up.
    ~Transfer() {
        curl_multi_remove_handle(Multi, Easy);
        Release();
    }

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    bool Conditional() const {
        return !Request.IfNoneMatch.isEmpty() || !Request.IfModifiedSince.isEmpty();
    }

    bool Secure() const {
        return Request.Address.startsWith(QStringLiteral("https:"), Qt::CaseInsensitive);
    }

    // Both pointers are set to null after freeing, so a second call frees nothing.
    void Release() {
        curl_slist_free_all(Headers);
        Headers = nullptr;
        if (Easy != nullptr)
            curl_easy_cleanup(Easy);
        Easy = nullptr;
    }

    // Keeps the validators of the final answer; a redirect's headers are replaced by the next.
    static size_t Header(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        // libcurl calls this once for each header line, status lines included. Each new status
        // line, one per redirect or interim answer, clears the validators, so only those of the
        // last answer remain.
        const QByteArray line = QByteArray(data, static_cast<qsizetype>(size * count)).trimmed();
        if (line.startsWith("HTTP/")) {
            self->ETag.clear();
            self->LastModified.clear();
        } else if (line.toLower().startsWith("etag:")) {
            // mid(5) skips "etag:" and mid(14) skips "last-modified:". The name is matched in any
            // letter case, while the value keeps its own.
            self->ETag = line.mid(5).trimmed();
        } else if (line.toLower().startsWith("last-modified:")) {
            self->LastModified = line.mid(14).trimmed();
        }
        return size * count;
    }

    bool Begin() {
        Begun = true;
        long status = 0;
        curl_easy_getinfo(Easy, CURLINFO_RESPONSE_CODE, &status);
        // A full answer to a request for the rest: the content changed or ranges are not served.
        if (!Range.isEmpty() && status != 206 && Request.Restart && !Request.Restart()) {
            RestartFailed = true;
            return false;
        }
        curl_off_t length = -1;
        // The length stays -1 when the server sent no Content-Length.
        curl_easy_getinfo(Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (Watcher.BodyBegins)
            Watcher.BodyBegins(Request, length);
        return true;
    }

    static size_t Write(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        // Returning a count other than `bytes` makes libcurl abort the transfer with
        // CURLE_WRITE_ERROR.
        if (!self->Begun && !self->Begin())
            return 0;
        if (self->Request.Sink->write(data, static_cast<qint64>(bytes)) !=
            static_cast<qint64>(bytes)) {
            self->SinkFailed = true;
            return 0;
        }
        // Received grows only after the sink has taken all of the bytes.
        self->Request.Received += static_cast<qint64>(bytes);
        if (self->Watcher.BodyData)
            self->Watcher.BodyData(self->Request, static_cast<qint64>(bytes));
        return bytes;
    }

    // Records how the request went.
    void Finish(CURLcode result) {
        HttpRequest& request = Request;
        curl_easy_getinfo(Easy, CURLINFO_RESPONSE_CODE, &request.Status);
        curl_off_t length = -1;
        curl_easy_getinfo(Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        request.Length = length;
        // A strong ETag is preferred as the validator for a later If-Range. A weak one (starting
        // "W/") is passed over, and Last-Modified is taken instead, which may be empty.
        request.AnswerValidator = !ETag.isEmpty() && !ETag.startsWith("W/") ? ETag : LastModified;
        request.ETag = ETag;
        request.LastModified = LastModified;
        // A successful answer with an empty body never called Write, so Begin runs here to check
        // the range and tell the observer. If Begin refuses, the request fails as a write error.
        if (result == CURLE_OK && !Begun && !request.HeadOnly && !Begin())
            result = CURLE_WRITE_ERROR;
        request.Error = ErrorOf(result);
        request.Cause = CauseOf(result);
        // Broken marks an answer that began with a 2xx status and delivered some data, then failed
        // for a reason other than the sink or the restart.
        request.Broken = !request.Ok() && !SinkFailed && !RestartFailed && request.Received > 0 &&
                         request.Status >= 200 && request.Status <= 299;
    }

    HttpRequest::Failure CauseOf(CURLcode result) const {
        using Failure = HttpRequest::Failure;
        if (Request.Ok())
            return Failure::None;
        switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return Failure::Unreachable;
        case CURLE_PEER_FAILED_VERIFICATION:
            return Failure::Certificate;
        case CURLE_SSL_CACERT_BADFILE:
            return Failure::CaFile;
        case CURLE_OK:
        case CURLE_HTTP_RETURNED_ERROR:
            // An unwanted status counts as Status, whether the answer completed or FAILONERROR
            // stopped it, unless the sink or the restart caused the stop.
            return SinkFailed || RestartFailed ? Failure::Other : Failure::Status;
        default:
            return Failure::Other;
        }
    }

    QString ErrorOf(CURLcode result) const {
        const QString& address = Request.Address;
        if (SinkFailed)
            return RequestFailure(address,
                                  QStringLiteral("impossibile scrivere i dati ricevuti: ") +
                                      Request.Sink->errorString());
        if (RestartFailed)
            return RequestFailure(address, QStringLiteral("impossibile ricominciare il file "
                                                          "parziale: ") +
                                               Request.Sink->errorString());
        // A refused redirect and an unsupported first address give the same code. The redirect
        // count tells them apart, and the effective URL then names where the redirect pointed.
        long redirects = 0;
        curl_easy_getinfo(Easy, CURLINFO_REDIRECT_COUNT, &redirects);
        if (result == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0) {
            const char* target = nullptr;
            curl_easy_getinfo(Easy, CURLINFO_EFFECTIVE_URL, &target);
            return RequestFailure(
                address,
                QStringLiteral("reindirizzamento verso %1 rifiutato: %2")
                    .arg(QString::fromUtf8(target),
                         Secure() ? QStringLiteral("da un indirizzo https si segue solo https")
                                  : QStringLiteral("si seguono solo indirizzi http e https")));
        }
        if (result == CURLE_UNSUPPORTED_PROTOCOL)
            return RequestFailure(address, QStringLiteral("si usano solo indirizzi http e https"));
        if (result == CURLE_OPERATION_TIMEDOUT) {
            const TransferLimits& limits = Request.Limits;
            return RequestFailure(
                address, QStringLiteral("trasferimento interrotto: oltre %1 s in tutto o meno di "
                                        "%2 byte/s per %3 s (%4)")
                             .arg(limits.MaxSeconds)
                             .arg(limits.MinBytesPerSecond)
                             .arg(limits.SlowSeconds)
                             .arg(QString::fromUtf8(ErrorText)));
        }
        // An error status is named as such rather than in libcurl's English text.
        const bool answered = result == CURLE_OK || result == CURLE_HTTP_RETURNED_ERROR;
        // A 304 to a conditional request is the expected "not modified" answer; a 304 to a plain
        // request counts as a failure.
        const bool unchanged = result == CURLE_OK && Request.Status == 304 && Conditional();
        // Status 404 with CURLE_HTTP_RETURNED_ERROR, for example, gives "risposta HTTP 404".
        if (answered && !unchanged && (Request.Status < 200 || Request.Status > 299))
            return RequestFailure(address, QStringLiteral("risposta HTTP %1").arg(Request.Status));
        if (result != CURLE_OK) {
            const QString text =
                QString::fromUtf8(ErrorText[0] != '\0' ? ErrorText : curl_easy_strerror(result));
            return RequestFailure(address,
                                  result == CURLE_PARTIAL_FILE
                                      ? "connessione chiusa prima della fine (" + text + ")"
                                      : text);
        }
        // Empty text means the request succeeded.
        return {};
    }
};

HttpClient::Handles::~Handles() {
    // The transfers are destroyed first, which removes their easy handles from the multi handle
    // before curl_multi_cleanup runs.
    Running.clear();
    curl_multi_cleanup(Multi);
}

HttpClient::HttpClient(UserInterface& ui, const TlsSettings& tls)
    : Interface(ui), TlsInUse(tls), Curl(std::make_unique<Handles>()) {}

HttpClient::~HttpClient() = default;

void HttpClient::SetTlsSettings(const TlsSettings& tls) {
    TlsInUse = tls;
}

HttpClient::Claim::Claim(HttpClient& client) : Client(client) {
    // exchange sets Busy and returns its old value, so a Run started while another is in progress
    // throws and never touches the shared multi handle.
    if (Client.Busy.exchange(true))
        throw OrvantoError(QStringLiteral("Richiesta HTTP: un altro trasferimento è in corso"));
}

HttpClient::Claim::~Claim() {
    Client.Busy = false;
}

void HttpClient::Run(std::deque<HttpRequest*>& queue, int parallel, const Observer& observer) {
    const Claim claim(*this);
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    // Drive calls this after every pass of its loop, but events are processed at most once per
    // EventIntervalMs. A stop request throws out of Drive, whose guard then destroys every
    // transfer.
    Drive(queue, parallel, observer, [this, &sinceEvents] {
        if (sinceEvents.elapsed() >= EventIntervalMs) {
            Interface.ProcessEvents();
            sinceEvents.restart();
        }
        // A request to stop aborts every transfer: their sinks are the callers' to remove.
        ThrowIfStopped();
    });
}

void HttpClient::Drive(std::deque<HttpRequest*>& queue, int parallel, const Observer& observer,
                       const std::function<void()>& between) {
    auto& running = Curl->Running;
    // Whatever way this ends, no transfer stays on the multi handle.
    struct Release {
        std::list<std::unique_ptr<Transfer>>& Running;
        ~Release() { Running.clear(); }
    } release{running};

    // Each pass tops the running set up to `parallel`, lets libcurl work, collects finished
    // transfers, then waits or goes straight on, and finally calls `between`. The loop ends when
    // nothing is queued and nothing is running.
    while (!queue.empty() || !running.empty()) {
        while (!queue.empty() && static_cast<int>(running.size()) < parallel) {
            HttpRequest* request = queue.front();
            queue.pop_front();
            running.push_back(
                std::make_unique<Transfer>(*request, observer, Curl->Multi, TlsInUse));
        }
        int active = 0;
        const CURLMcode performed = curl_multi_perform(Curl->Multi, &active);
        if (performed != CURLM_OK)
            throw OrvantoError(QStringLiteral("Richiesta HTTP: ") +
                               QString::fromUtf8(curl_multi_strerror(performed)));
        int pending = 0;
        bool ended = false;
        // Each finished message is matched to its Transfer through CURLOPT_PRIVATE, and messages
        // that are not CURLMSG_DONE are skipped.
        while (CURLMsg* message = curl_multi_info_read(Curl->Multi, &pending)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Transfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            const CURLcode result = message->data.result;
            for (auto it = running.begin(); it != running.end(); ++it) {
                if (it->get() != transfer)
                    continue;
                // The transfer leaves the list and is destroyed before Ended runs, so no easy
                // handle still points at the request or its sink while the observer handles them.
                std::unique_ptr<Transfer> done = std::move(*it);
                running.erase(it);
                done->Finish(result);
                HttpRequest& request = done->Request;
                done.reset();
                if (observer.Ended)
                    observer.Ended(request);
                ended = true;
                break;
            }
        }
        // Drive polls only when no transfer ended in this pass and some are still active. After an
        // end it goes round at once to start queued requests, and Wake cuts this wait short.
        if (!ended && active > 0)
            curl_multi_poll(Curl->Multi, nullptr, 0, EventIntervalMs, nullptr);
        between();
    }
}

void HttpClient::Wake() {
    // Ends a curl_multi_poll in progress early, so Drive reaches `between` sooner.
    curl_multi_wakeup(Curl->Multi);
}

void HttpClient::Single(HttpRequest& request, const Observer& observer) {
    std::deque<HttpRequest*> queue{&request};
    Run(queue, 1, observer);
    // A failed request surfaces as an exception carrying its Error text, so callers of Single, Get
    // and Head never see it come back failed.
    if (!request.Ok())
        throw OrvantoError(request.Error);
}

void HttpClient::Get(const QString& address, QIODevice& sink) {
    HttpRequest request;
    request.Address = address;
    request.Sink = &sink;
    // The bar follows this one transfer: its length, then the bytes as they arrive.
    int maximum = 0;
    Observer bar;
    bar.BodyBegins = [this, &maximum](HttpRequest&, qint64 length) {
        // An unknown length (-1) is shown as a maximum of 0.
        maximum = static_cast<int>(length < 0 ? 0 : length);
        Interface.SetDownloadProgress(maximum, 0);
    };
    bar.BodyData = [this, &maximum](HttpRequest& current, qint64) {
        Interface.SetDownloadProgress(maximum, static_cast<int>(current.Received));
    };
    Single(request, bar);
    // Fills the bar once the request has succeeded, even when the length was unknown and maximum
    // stays 0.
    Interface.SetDownloadProgress(maximum, maximum);
}

qint64 HttpClient::Head(const QString& address) {
    HttpRequest request;
    request.Address = address;
    request.HeadOnly = true;
    Single(request, Observer());
    // The Content-Length of the final answer, or -1 when the server sent none.
    return request.Length;
}
