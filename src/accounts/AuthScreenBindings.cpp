#include "accounts/AuthScreenBindings.h"

#include <QTextBoundaryFinder>

namespace kestrelune {

void clearAuthMessages(AuthViewModel &model)
{
    model.setErrorMessage(std::nullopt);
    model.setInfoMessage(std::nullopt);
}

void clearAuthMessagesAndEmailCheck(AuthViewModel &model)
{
    clearAuthMessages(model);
    model.setEmailExists(std::nullopt);
}

qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (graphemes.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

QString filterVerificationCode(const QString &text)
{
    constexpr int codeLength = 6;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    QString kept;
    int count = 0;
    qsizetype start = 0;
    while (count < codeLength && graphemes.toNextBoundary() != -1) {
        const qsizetype end = graphemes.position();
        // A character counts by its first scalar: digits of any script, numeric signs like fractions.
        char32_t first = text.at(start).unicode();
        if (text.at(start).isHighSurrogate() && start + 1 < end && text.at(start + 1).isLowSurrogate()) {
            first = QChar::surrogateToUcs4(text.at(start), text.at(start + 1));
        }
        if (QChar::isNumber(first)) {
            kept += text.mid(start, end - start);
            ++count;
        }
        start = end;
    }
    return kept;
}

} // namespace kestrelune
