/*
 * Ties the one QApplication to GoogleTest's global set-up and tear-down, with one caller's hook
 * run just after it is made and another just after it is destroyed.
 */
#include "test-support/qt/test_application.hpp"

#include <array>
#include <memory>
#include <string>
#include <utility>

#include <QApplication>

namespace tessary::test_support {

namespace {

class ApplicationEnvironment : public ::testing::Environment {
public:
    ApplicationEnvironment(const char* program, std::function<void()> prepare, std::function<void()> finish)
        : m_program(program), m_prepare(std::move(prepare)), m_finish(std::move(finish)) {}
    void SetUp() override {
        // The first entry points into m_program's own buffer, which outlives the application
        // because TearDown destroys that first; the null ends the list as in main.
        m_argv = {m_program.data(), nullptr};
        m_application = std::make_unique<QApplication>(m_argc, m_argv.data());
        QApplication::setStyle("Fusion");
        if (m_prepare) m_prepare();
    }
    void TearDown() override {
        m_application.reset();
        if (m_finish) m_finish();
    }

private:
    std::string m_program;
    std::function<void()> m_prepare;
    std::function<void()> m_finish;
    int m_argc = 1;  // QApplication keeps references to both for its whole life
    std::array<char*, 2> m_argv = {};
    std::unique_ptr<QApplication> m_application;
};

}  // namespace

const ::testing::Environment* add_application_environment(const char* program, std::function<void()> prepare,
                                                          std::function<void()> finish) {
    // GoogleTest takes ownership of the environment and deletes it, so the caller must not delete
    // the returned pointer.
    return ::testing::AddGlobalTestEnvironment(
        new ApplicationEnvironment(program, std::move(prepare), std::move(finish)));
}

}  // namespace tessary::test_support
