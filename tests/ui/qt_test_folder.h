// The shared per-test folder (tests/support) for the Qt tests: made the current folder for the
// test, as the configurator looks for "./config.ini" there, with Qt-side path helpers.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <string>

#include "tests/support/test_folder.h"

namespace kl40::test {

class QtTestFolder : public kl40::testing::TestFolder {
protected:
    explicit QtTestFolder(std::string prefix) : TestFolder(std::move(prefix)) {}

    void SetUp() override
    {
        TestFolder::SetUp();
        oldCwd_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(folder()));
    }
    void TearDown() override
    {
        QDir::setCurrent(oldCwd_);
        TestFolder::TearDown();
    }

    QString folder() const { return QString::fromStdString(dir_.string()); }
    QString path(const QString& name) const { return QDir(folder()).filePath(name); }
    void write(const QString& name, const QByteArray& text)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QString read(const QString& name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    }

private:
    QString oldCwd_;
};

}  // namespace kl40::test
