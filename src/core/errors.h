#pragma once
// The failure types shared by every library of the application.
#include <QString>
#include <stdexcept>

namespace hzn {

// Base of every failure the application raises on purpose.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

// A refused user input; the message is shown to the user as it stands.
class InvalidValue : public Error {
public:
    using Error::Error;
};

// Typed text names more than one recommendation.
class AmbiguousRecommendation : public InvalidValue {
public:
    using InvalidValue::InvalidValue;
};

// An export that cannot be written (outside its folder, through a link, ...).
class ExportRefused : public InvalidValue {
public:
    using InvalidValue::InvalidValue;
};

// A refused step of the action workflow.
class WorkflowError : public Error {
public:
    using Error::Error;
};

// An unknown key asked of a table that holds fixed keys.
class KeyError : public Error {
public:
    using Error::Error;
};

// A record asked for by id that does not exist.
class NotFound : public Error {
public:
    using Error::Error;
};

// A file-system failure; the message carries the platform's error text.
class FileError : public Error {
public:
    using Error::Error;
};

// A decision that does not come from the approver of record.
class UnauthorisedDecision : public Error {
public:
    using Error::Error;
};

}  // namespace hzn
