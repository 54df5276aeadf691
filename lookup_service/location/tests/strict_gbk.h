/*
 * Decodes answer bytes back into a QString through ICU's GBK converter with the stop callback. Any
 * byte sequence that is not valid GBK therefore yields nullopt instead of substitution characters.
 */
#pragma once

// Decodes answers back with ICU, refusing anything that is not valid GBK.

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <QString>

#include <optional>
#include <string>

inline std::optional<QString> decodeGbkStrict(const std::string& bytes)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* gbk = ucnv_open("GBK", &status);
    if (U_FAILURE(status))
        return std::nullopt;
    ucnv_setToUCallBack(gbk, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    // The extra unit leaves room for the terminating NUL that ucnv_toUChars writes when space
    // allows.
    std::u16string out(bytes.size() + 1, u'\0');
    const int32_t length = ucnv_toUChars(gbk, out.data(), int32_t(out.size()), bytes.data(),
                                         int32_t(bytes.size()), &status);
    ucnv_close(gbk);
    if (U_FAILURE(status))
        return std::nullopt;
    return QString::fromUtf16(out.data(), length);
}
