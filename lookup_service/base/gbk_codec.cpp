/*
 * Converts UTF-8 to GBK through ICU, each thread reusing its own lazily opened pair of converters.
 * Both public functions run one routine that differs only in the callbacks it installs: stop at
 * the first invalid or unmappable character, or substitute it. Both converters are reset after
 * every call so nothing carries over to the next.
 */
#include "lookup_service/base/gbk_codec.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <stdexcept>

namespace lookup {
namespace {

struct ConverterCloser
{
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr openConverter(const char* name)
{
    // ICU calls do nothing when handed a status that already holds a failure, so it has to start
    // cleared.
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_open(name, &status));
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("ICU has no converter ") + name);
    return converter;
}

// Converters are not thread-safe; one pair per thread is cheap and lock-free.
struct ThreadConverters
{
    ConverterPtr utf8 = openConverter("UTF-8");
    ConverterPtr gbk = openConverter("GBK");
};

ThreadConverters& converters()
{
    // Opened on the thread's first call and closed when the thread ends.
    thread_local ThreadConverters instance;
    return instance;
}

std::optional<std::string> convert(std::string_view utf8, bool strict)
{
    if (utf8.empty())
        return std::string();
    ThreadConverters& c = converters();
    UErrorCode status = U_ZERO_ERROR;
    // The callbacks are set on every call, since strict and lenient calls on one thread share
    // these converters.
    if (strict) {
        ucnv_setToUCallBack(c.utf8.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                            &status);
        ucnv_setFromUCallBack(c.gbk.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                              &status);
    } else {
        ucnv_setToUCallBack(c.utf8.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                            &status);
        ucnv_setFromUCallBack(c.gbk.get(), UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr,
                              nullptr, &status);
    }
    // GBK never takes more than two bytes per UTF-16 unit.
    std::string out(utf8.size() * 2 + 8, '\0');
    char* target = out.data();
    const char* source = utf8.data();
    // Pivots through UTF-16 in ICU's internal buffer; the two true flags reset the converters
    // first and flush at the end of input.
    ucnv_convertEx(c.gbk.get(), c.utf8.get(), &target, out.data() + out.size(), &source,
                   utf8.data() + utf8.size(), nullptr, nullptr, nullptr, nullptr, true, true,
                   &status);
    ucnv_resetToUnicode(c.utf8.get());
    ucnv_resetFromUnicode(c.gbk.get());
    if (U_FAILURE(status))
        return std::nullopt;
    // Keeps only the bytes written: for "A" that is 1 of the 10.
    out.resize(std::size_t(target - out.data()));
    return out;
}

} // namespace

std::optional<std::string> utf8ToGbkStrict(std::string_view utf8)
{
    return convert(utf8, true);
}

std::string utf8ToGbk(std::string_view utf8)
{
    return convert(utf8, false).value_or(std::string());
}

} // namespace lookup
