#include "logging/FileSink.h"

#include <stdexcept>

using korvel::logging::LogLevel;

FileSink::FileSink(const std::string& fileName)
    : LogSink(korvel::logging::File), m_fileName(fileName) {}

FileSink::~FileSink() {
    close();
}

void FileSink::open() {
    open(std::string());
}

void FileSink::open(const std::string& fileName) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stream.is_open()) {
        return;
    }
    if (!fileName.empty()) {
        m_fileName = fileName;
    }
    if (m_fileName.empty()) {
        throw std::runtime_error("No file name set for FileSink.");
    }
    m_stream.clear();
    m_stream.open(m_fileName, std::ios::out | std::ios::trunc);
    if (!m_stream.is_open()) {
        throw std::runtime_error("Couldn't open log file for writing.");
    }
}

void FileSink::close() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stream.is_open()) {
        m_stream.close();
    }
}

bool FileSink::isOpen() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stream.is_open();
}

void FileSink::log(LogLevel level, const char* format, va_list args) {
    if (!isOpen()) {
        return;
    }
    // A line that cannot be built or written is dropped: logging never fails its caller.
    try {
        std::string text = expand(format, args);
        log(level, text.c_str());
    } catch (...) {
    }
}

void FileSink::log(LogLevel level, const char* text) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_stream.is_open()) {
        return;
    }
    m_stream << korvel::logging::getLevelPrefix(level) << text << '\n';
    m_stream.flush();
}

void FileSink::log(const char* text) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_stream.is_open()) {
        return;
    }
    m_stream << text << '\n';
    m_stream.flush();
}

std::string FileSink::getLogFileName() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_fileName;
}
