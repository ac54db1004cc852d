#pragma once

#include <exception>

#include <boost/exception/exception.hpp>

namespace win32_file {

// A file whose open or lock stayed refused (32 or 33) until the caller's time-out ran
// out. The last refusal, the system error "File open failed" with its code, API name
// and file name, is its boost::errinfo_nested_exception; it also carries the throw
// location of the step that gave up.
class temporarily_unavailable : public virtual boost::exception, public virtual std::exception {
public:
    ~temporarily_unavailable() noexcept override;
    const char* what() const noexcept override;
};

}  // namespace win32_file
