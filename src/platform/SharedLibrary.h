#pragma once

#include <QString>

#include <initializer_list>
#include <mutex>
#include <vector>

namespace kestrelune {

// A system library opened by its file name when it is first needed instead of linked: what it pulls
// in would otherwise load before the first window. It is opened once, from whichever thread asks
// first, together with every function it is named with, and stays open.
class SharedLibrary {
public:
    SharedLibrary(const char *fileName, std::initializer_list<const char *> functionNames);

    // Whether the library and all its functions are there. A failure is logged once, with the library's name.
    [[nodiscard]] bool isLoaded();
    [[nodiscard]] const char *fileName() const { return m_fileName; }
    // Why the library could not be used; empty when it can.
    [[nodiscard]] QString errorString();
    // The named function, or nullptr when the library is not loaded or has no such function.
    [[nodiscard]] void *function(const char *name);

private:
    void load();

    const char *m_fileName;
    std::vector<const char *> m_functionNames;
    std::once_flag m_loaded;
    void *m_handle = nullptr;
    QString m_error;
};

// Some functions are declared to warn when their result is unused; a function type used as a template
// argument drops that attribute, which is what the compiler would otherwise point out for each of them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"

template <typename Function> struct SharedLibraryFunction;

template <typename Result, typename... Parameters> struct SharedLibraryFunction<Result (*)(Parameters...)> {
    // Only for a library whose isLoaded() was true, which resolved this function already.
    template <SharedLibrary &(*Library)(), const char *Name> static Result call(Parameters... parameters)
    {
        static const auto real = reinterpret_cast<Result (*)(Parameters...)>(Library().function(Name));
        return real(parameters...);
    }
};

#pragma GCC diagnostic pop

} // namespace kestrelune

// For a list of a library's functions: each function's name, to name them to the SharedLibrary.
#define KESTRELUNE_SHARED_LIBRARY_NAME(name) #name,

// A function of the same name and signature as the library's, reached through the SharedLibrary the
// accessor returns. The name is declared, not evaluated, so it cannot take parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KESTRELUNE_SHARED_LIBRARY_FUNCTION(library, name)                                                              \
    inline constexpr char name##Name[] = #name;                                                                        \
    inline constexpr auto name                                                                                         \
        = &::kestrelune::SharedLibraryFunction<decltype(&::name)>::template call<library, name##Name>;
// NOLINTEND(bugprone-macro-parentheses)

// In the namespace it stands in: library(), the library of that file name opened with every function of
// the list, and a function of the same name and signature for each, reached through it. `functions` is
// a macro that applies its argument to each function's name.
#define KESTRELUNE_SHARED_LIBRARY(fileName, functions)                                                                 \
    inline ::kestrelune::SharedLibrary &library()                                                                      \
    {                                                                                                                  \
        static ::kestrelune::SharedLibrary opened(fileName, { functions(KESTRELUNE_SHARED_LIBRARY_NAME) });            \
        return opened;                                                                                                 \
    }                                                                                                                  \
    functions(KESTRELUNE_SHARED_LIBRARY_FUNCTION_OF_LIBRARY)

#define KESTRELUNE_SHARED_LIBRARY_FUNCTION_OF_LIBRARY(name) KESTRELUNE_SHARED_LIBRARY_FUNCTION(library, name)
