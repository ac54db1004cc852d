#pragma once

#include <iosfwd>
#include <string_view>

// The short function name inside a compiler's function signature: the qualified name
// without return type, calling convention, parameters and trailing qualifiers.
// "void __thiscall Quorvel::Service::run(void)" and "void Quorvel::Service::run()" give
// "Quorvel::Service::run"; a signature without a parenthesis outside brackets is the
// name whole.
std::string_view findFunctionName(const char* signature);

// Writes the short function name with each outermost template argument list shown as
// "<>": "void A<T>::C<U>::f() [with U = D; T = B<int>]" gives "A<>::C<>::f".
void writeFunctionName(const char* signature, std::ostream& stream);
