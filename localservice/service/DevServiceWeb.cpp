/*
 * Answers web requests for audio uploads and downloads, pictures, an update feed and the browser
 * sign-in. Sign-in passes through three GET pages: login asks for an address, login/code opens an
 * unverified session and sends a code, and login/verify checks that code, verifies the same
 * session and redirects to the app with its token. Hidden form fields carry the state and the
 * token from page to page. Bad addresses and failed file access throw DevServiceError, while a
 * mistake during sign-in returns a page with status 422.
 */
#include "DevService.h"

#include "DevServiceError.h"
#include "DevServiceReplies.h"
#include "loopback/ByteRanges.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace kestrelune::devservice {

using test::answerForRange;
using test::RequestedRange;
using test::requestedRange;

namespace {

QString htmlPage(const QString &title, const QString &body)
{
    // The title is escaped here, but the body goes in as markup, so a caller must escape any value
    // it puts there.
    return u"<!doctype html><html><head><meta charset=\"utf-8\"><title>"_s + title.toHtmlEscaped()
        + u"</title><style>body{font-family:sans-serif;max-width:26em;margin:4em auto;line-height:1.5}"
          "input,button{font-size:1em;padding:.4em;margin:.3em 0;width:100%}</style></head><body><h1>"_s
        + title.toHtmlEscaped() + u"</h1>"_s + body + u"</body></html>"_s;
}

HttpResponse html(const QString &page, int status = 200)
{
    return HttpResponse::of(status, page.toUtf8(), "text/html; charset=utf-8");
}

QString hidden(const QString &name, const QString &value)
{
    // The value can come from the query, and escaping turns its double quotes into entities, so it
    // cannot end the attribute early. The name is inserted as given; the callers pass fixed names.
    return u"<input type=\"hidden\" name=\""_s + name + u"\" value=\""_s + value.toHtmlEscaped() + u"\">"_s;
}

} // namespace

HttpResponse DevService::answerWeb(const RecordedRequest &request, const QStringList &path)
{
    const QString route = path.join(u'/');
    if (path.size() == 2 && path[0] == u"upload"_s && request.method == "PUT") {
        // The target must have been stored with saveUpload before; an unknown id is refused before
        // any file is opened.
        const auto upload = m_store.upload(path[1]);
        if (!upload) {
            throw DevServiceError(403, u"The upload address is not valid."_s);
        }
        // The file is named after the recording if the upload has one, otherwise after the upload
        // id. A second upload for the same recording therefore replaces the first file.
        const QString name = upload->second.value_or(path[1]);
        const QString file = m_store.audioFolder() + u'/' + name + u".m4a"_s;
        QFile out(file);
        // Comparing with the body's size catches a short write as well as the -1 of a failed one.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(request.body) != request.body.size()) {
            throw DevServiceError(500, u"The audio could not be stored."_s);
        }
        if (upload->second) {
            // The upload can name a recording that the store does not hold; the audio file is then
            // kept and no record changes. Otherwise the record is read whole and saved back with
            // just its file replaced.
            if (std::optional<StoredRecording> recording = m_store.recording(*upload->second)) {
                recording->audioFile = file;
                m_store.saveRecording(*recording);
            }
        }
        return HttpResponse::of(200);
    }
    if (path.size() == 2 && path[0] == u"audio"_s && request.method == "GET") {
        const std::optional<StoredRecording> recording = m_store.recording(path[1]);
        // An unknown recording, one without audio and a wrong key all get the same answer. The
        // first two tests must stay in front, since the third reads the recording.
        if (!recording || !recording->audioFile || request.query.queryItemValue(u"key"_s) != recording->audioKey) {
            throw DevServiceError(403, u"The audio address is not valid."_s);
        }
        QFile in(*recording->audioFile);
        if (!in.open(QIODevice::ReadOnly)) {
            throw DevServiceError(404, u"The audio is gone."_s);
        }
        // Byte ranges, as any file server serves them: a player moves within a note by asking for
        // the part from there on.
        const qint64 size = in.size();
        // The range is worked out against the real file size, so the file has to be open first.
        // For a range that is neither whole nor part, the bytes stay empty and answerForRange
        // replies from the range and the size.
        const RequestedRange range = requestedRange(request.headers.value("Range"), size);
        QByteArray part;
        if (range.kind == RequestedRange::Kind::whole) {
            part = in.readAll();
        } else if (range.kind == RequestedRange::Kind::part) {
            if (!in.seek(range.first)) {
                throw DevServiceError(500, u"The audio could not be read."_s);
            }
            // Both ends are inclusive: first 100 and last 199 read 199 - 100 + 1 = 100 bytes.
            part = in.read(range.last - range.first + 1);
        }
        return answerForRange(range, size, part, "audio/mp4");
    }
    // The routes below answer GET only, so another method ends here with 404, even on a path that
    // exists.
    if (request.method != "GET") {
        throw DevServiceError(404, u"Not found."_s);
    }
    // The pattern admits no slash, so the joined path below stays within the pictures folder. A
    // name that does not match falls through to the 404 at the end.
    static const QRegularExpression pictureName(u"^[0-9a-f]{32}\\.jpg$"_s);
    if (path.size() == 2 && path[0] == u"pictures"_s && pictureName.match(path[1]).hasMatch()) {
        QFile in(m_store.picturesFolder() + u'/' + path[1]);
        if (!in.open(QIODevice::ReadOnly)) {
            throw DevServiceError(404, u"Not found."_s);
        }
        return HttpResponse::of(200, in.readAll(), "image/jpeg");
    }
    if (route == u"appcast.xml"_s) {
        // The update feed lists no release: a local build is never replaced by a download.
        return HttpResponse::of(200,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
            "xmlns:kestrelune=\"https://kestrelune.app/xml/update\"><channel><title>Kestrelune (local)</title>"
            "</channel></rss>\n",
            "application/rss+xml");
    }
    // Full decoding is asked for because the default can leave escapes such as %25 in the value.
    const QString state = request.query.queryItemValue(u"state"_s, QUrl::FullyDecoded);
    const QString email = request.query.queryItemValue(u"email"_s, QUrl::FullyDecoded).trimmed();
    if (route == u"login"_s) {
        return html(htmlPage(u"Sign in to Kestrelune"_s,
            u"<p>The local service signs you in with a code shown in its terminal.</p>"
            "<form action=\"/login/code\" method=\"get\"><label>E-mail<input name=\"email\" type=\"email\" required"
            " autofocus></label>"_s
                + hidden(u"state"_s, state) + u"<button>Send code</button></form>"_s));
    }
    if (route == u"login/code"_s) {
        // A missing state is refused like a missing address, as the last step could not hand it
        // back to the app.
        if (email.isEmpty() || state.isEmpty()) {
            return html(htmlPage(u"Sign in to Kestrelune"_s, u"<p>An e-mail address is needed.</p>"_s), 422);
        }
        // An unknown address gets an account on the spot, named after the part before the @. The
        // random password fills the place of a real one, and the account is marked so that
        // hasPassword can tell the difference.
        std::optional<StoredUser> user = m_store.userByEmail(email);
        if (!user) {
            user = m_store.createUser(email, email.section(u'@', 0, 0), randomHex(16));
            m_store.markPasswordless(user->id);
        }
        // The page's own session: unverified until its code comes back.
        const QString token = m_store.createSession(user->id, false);
        // The code belongs to this token: login/verify looks it up in m_codes under the token that
        // the form below sends back.
        sendCode(token, user->email);
        return html(htmlPage(u"Enter your code"_s,
            u"<p>Enter the six-digit code shown in the local service's terminal.</p>"
            "<form action=\"/login/verify\" method=\"get\"><label>Code<input name=\"code\" inputmode=\"numeric\""
            " required autofocus></label>"_s
                + hidden(u"state"_s, state) + hidden(u"session"_s, token) + u"<button>Sign in</button></form>"_s));
    }
    if (route == u"login/verify"_s) {
        const QString token = request.query.queryItemValue(u"session"_s, QUrl::FullyDecoded);
        auto pending = m_codes.find(token);
        // The lookup result is tested before its code is read, because the end iterator must not
        // be dereferenced.
        if (token.isEmpty() || pending == m_codes.end()
            || request.query.queryItemValue(u"code"_s, QUrl::FullyDecoded).trimmed() != pending->first) {
            // A wrong code uses up one try. With one try left the count drops to 0 and the entry
            // goes, so even the right code fails afterwards and the sign-in must start again.
            if (pending != m_codes.end() && --pending->second <= 0) {
                m_codes.erase(pending);
            }
            // Percent encoding keeps the state in one piece within the link: an & or a quote in it
            // would otherwise cut the query or the attribute short.
            return html(htmlPage(u"Sign in to Kestrelune"_s,
                            u"<p>The code is invalid or has expired. <a href=\"/login?state="_s
                                + QString::fromLatin1(QUrl::toPercentEncoding(state)) + u"\">Start again</a>.</p>"_s),
                422);
        }
        // Removing the entry makes the code work once. The iterator is invalid from here on, but
        // the token is a separate string and still usable.
        m_codes.erase(pending);
        m_store.verifySession(token);
        QUrl callback;
        callback.setScheme(u"kestrelune"_s);
        callback.setHost(u"callback"_s);
        callback.setQuery(QUrlQuery { { u"token"_s, token }, { u"state"_s, state } });
        // The redirect hands the token and the state to the app through its own URL scheme; the
        // body is for a browser that stays on the page.
        return HttpResponse::of(
            302, htmlPage(u"Signed in"_s, u"<p>Return to the app.</p>"_s).toUtf8(), "text/html; charset=utf-8")
            .withHeader("Location", callback.toEncoded());
    }
    throw DevServiceError(404, u"Not found."_s);
}

} // namespace kestrelune::devservice
