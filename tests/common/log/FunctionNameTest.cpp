/*
 * Checks findFunctionName and writeFunctionName on signature strings: some written by hand in the
 * form another compiler uses, others produced by this compiler through __PRETTY_FUNCTION__ in the
 * probe namespace. Each Case holds a signature, the name findFunctionName must return as a view
 * into that same signature, and the text writeFunctionName must write, which differs by reducing
 * template arguments to <>. The probes cover members, a lambda, templates, a destructor,
 * conversions and other operators, free functions and a variable at namespace scope.
 */
#include "common/log/function_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

// Functions of the shapes the log sites and their neighbours have, each answering the
// signature this compiler writes for it.
namespace probe {

struct Service {
    const char* run() { return __PRETTY_FUNCTION__; }
    const char* lambdaInRun()
    {
        // The expected name for this signature is the enclosing member's, with nothing of the
        // lambda in it.
        return [] { return __PRETTY_FUNCTION__; }();
    }
};

std::map<int, std::string> getLineModes(int) { return {{0, __PRETTY_FUNCTION__}}; }

struct Section {};
struct Snapshot {
    Section section;
    // The signature comes out through a pointer because the function has to return a reference.
    Section& getSection(const std::string&, const char** signature)
    {
        *signature = __PRETTY_FUNCTION__;
        return section;
    }
};

struct handle_lock {
    explicit handle_lock(const char** signature) : signature(signature) {}
    const char** signature;
    // A destructor returns nothing, so it stores its signature through the pointer it was given.
    virtual ~handle_lock() { *signature = __PRETTY_FUNCTION__; }
};

template <class T> struct A {
    const char* f() { return __PRETTY_FUNCTION__; }
    template <class U> struct C {
        // The expected name keeps the parameter names A<T> and C<U> as this compiler writes them,
        // while the written form reduces both to <>.
        const char* f() { return __PRETTY_FUNCTION__; }
    };
};
template <class T> struct B {};
struct D {};

// Each operator leaves its signature here.
const char* lastSignature = nullptr;

struct X {
    void operator()() { lastSignature = __PRETTY_FUNCTION__; }
    void operator[](int) { lastSignature = __PRETTY_FUNCTION__; }
    void operator->*(int) { lastSignature = __PRETTY_FUNCTION__; }
    explicit operator bool() const
    {
        lastSignature = __PRETTY_FUNCTION__;
        return true;
    }
    operator std::vector<int>() const
    {
        lastSignature = __PRETTY_FUNCTION__;
        return {};
    }
    static void* operator new(std::size_t size)
    {
        lastSignature = __PRETTY_FUNCTION__;
        return ::operator new(size);
    }
    // operator new[] and operator delete record nothing, so each probe records one operator: new
    // for delete new X, and delete[] for delete[] new X[2].
    static void* operator new[](std::size_t size) { return ::operator new[](size); }
    static void operator delete(void* p) { ::operator delete(p); }
    static void operator delete[](void* p)
    {
        lastSignature = __PRETTY_FUNCTION__;
        ::operator delete[](p);
    }
};

bool operator==(const X&, const X&)
{
    lastSignature = __PRETTY_FUNCTION__;
    return true;
}
bool operator<(const X&, const X&)
{
    lastSignature = __PRETTY_FUNCTION__;
    return true;
}
std::ostream& operator<<(std::ostream& stream, const X&)
{
    lastSignature = __PRETTY_FUNCTION__;
    return stream;
}

// The signature an operator call leaves.
template <class Call> const char* signatureOf(Call call)
{
    // Only the signature of the last recording operator that call runs is returned.
    call();
    return lastSignature;
}

template <class T> const char* largest(T, T) { return __PRETTY_FUNCTION__; }

// Initialised at namespace scope, outside any function; the expected name for it is "top level".
const char* topLevel = __PRETTY_FUNCTION__;

}  // namespace probe

namespace {

struct Case {
    std::string signature;
    std::string name;     // what findFunctionName finds
    std::string written;  // what writeFunctionName writes
};

std::vector<Case> cases()
{
    using namespace probe;
    std::vector<Case> all = {
        // As the Windows compiler writes signatures.
        {"void __thiscall Quorvel::Service::run(void)", "Quorvel::Service::run", "Quorvel::Service::run"},
        {"class std::basic_string<char,struct std::char_traits<char>,class std::allocator<char> > __cdecl "
         "Quorvel::getLineModeFromWendrelINI(unsigned int)",
         "Quorvel::getLineModeFromWendrelINI", "Quorvel::getLineModeFromWendrelINI"},
        {"class C_CfgFileSection &__thiscall C_CfgFileSnapshot::getSection(const class std::basic_string<char,"
         "struct std::char_traits<char>,class std::allocator<char> > &)",
         "C_CfgFileSnapshot::getSection", "C_CfgFileSnapshot::getSection"},
        {"__thiscall win32_file::handle_lock::~handle_lock(void)", "win32_file::handle_lock::~handle_lock",
         "win32_file::handle_lock::~handle_lock"},
        {"void __thiscall A<int>::f(void)", "A<int>::f", "A<>::f"},
        {"void __thiscall A<struct B<int> >::C<struct D>::f(void)", "A<struct B<int> >::C<struct D>::f",
         "A<>::C<>::f"},
        {"void __thiscall X::operator ()(void)", "X::operator ()", "X::operator ()"},
        {"__thiscall X::operator bool(void) const", "X::operator bool", "X::operator bool"},
        {"bool __cdecl operator ==(const class X &,const class X &)", "operator ==", "operator =="},
        {"int A<B<int> >::C<D>::count", "int A<B<int> >::C<D>::count", "int A<>::C<>::count"},
        {"", "", ""},
    };

    // As this compiler writes them.
    const char* getSection = nullptr;
    // Called only for the signatures these probes leave behind through their pointers.
    Snapshot{}.getSection("", &getSection);
    const char* destructor = nullptr;
    { handle_lock lock(&destructor); }
    X x;
    std::ostringstream ignored;
    // A conversion to a template type keeps its target in the name, as in operator
    // std::vector<int>, which writeFunctionName writes as operator std::vector<>.
    const std::vector<Case> compiled = {
        {Service{}.run(), "probe::Service::run", "probe::Service::run"},
        {Service{}.lambdaInRun(), "probe::Service::lambdaInRun", "probe::Service::lambdaInRun"},
        {getLineModes(0).begin()->second, "probe::getLineModes", "probe::getLineModes"},
        {getSection, "probe::Snapshot::getSection", "probe::Snapshot::getSection"},
        {destructor, "probe::handle_lock::~handle_lock", "probe::handle_lock::~handle_lock"},
        {A<int>{}.f(), "probe::A<T>::f", "probe::A<>::f"},
        {A<B<int> >::C<D>{}.f(), "probe::A<T>::C<U>::f", "probe::A<>::C<>::f"},
        {signatureOf([&] { x(); }), "probe::X::operator()", "probe::X::operator()"},
        {signatureOf([&] { x[0]; }), "probe::X::operator[]", "probe::X::operator[]"},
        {signatureOf([&] { x->*0; }), "probe::X::operator->*", "probe::X::operator->*"},
        {signatureOf([&] { (void)static_cast<bool>(x); }), "probe::X::operator bool", "probe::X::operator bool"},
        {signatureOf([&] { (void)static_cast<std::vector<int>>(x); }), "probe::X::operator std::vector<int>",
         "probe::X::operator std::vector<>"},
        {signatureOf([] { delete new X; }), "probe::X::operator new", "probe::X::operator new"},
        {signatureOf([] { delete[] new X[2]; }), "probe::X::operator delete []", "probe::X::operator delete []"},
        {signatureOf([&] { (void)(x == x); }), "probe::operator==", "probe::operator=="},
        {signatureOf([&] { (void)(x < x); }), "probe::operator<", "probe::operator<"},
        {signatureOf([&] { ignored << x; }), "probe::operator<<", "probe::operator<<"},
        {largest(1, 2), "probe::largest", "probe::largest"},
        {topLevel, "top level", "top level"},
    };
    all.insert(all.end(), compiled.begin(), compiled.end());
    return all;
}

}  // namespace

TEST(FunctionName, ShortNameOfEachSignature)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.signature);
        const char* signature = c.signature.c_str();
        const std::string_view name = findFunctionName(signature);
        EXPECT_EQ(name, c.name);
        // The name must be a view into the signature buffer itself, not a copy, so its pointer
        // range lies within it.
        EXPECT_TRUE(name.data() >= signature && name.data() + name.size() <= signature + std::strlen(signature))
            << "the name lies inside the signature";
        std::ostringstream written;
        writeFunctionName(signature, written);
        EXPECT_EQ(written.str(), c.written);
    }
}
