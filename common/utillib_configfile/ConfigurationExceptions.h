#pragma once

#include <exception>
#include <string>

#include <boost/exception/exception.hpp>

// Failures of the INI library. They are thrown with BOOST_THROW_EXCEPTION, which adds
// the throwing function, file and line as Boost error information; what() is the
// message alone.
namespace Configuration {

class Exception : public virtual std::exception, public virtual boost::exception {
public:
    explicit Exception(const std::string& message);
    ~Exception() noexcept override;

    const char* what() const noexcept override;

protected:
    std::string message;
};

// A line that is neither a valid header, a blank or comment line, nor a key-value pair.
class SyntaxError : public Exception {
public:
    SyntaxError(const std::string& reason, const std::string& line);
};

class KeyNotFoundError : public Exception {
public:
    explicit KeyNotFoundError(const std::string& key);
};

class SectionNotFoundError : public Exception {
public:
    explicit SectionNotFoundError(const std::string& name);
};

}  // namespace Configuration
