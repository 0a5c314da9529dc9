#pragma once
// FilePrivacy: the program's own folders (settings, notebooks, prompts) are readable by
// their owner only, 0700, and the files in them 0600, whatever the umask. Folders and files
// made by older versions are tightened when the program opens them.
#include <QString>

namespace FilePrivacy {
// Creates `dir` (and missing parents) and makes it 0700, together with each parent up to
// and including `root` when `dir` lies inside `root` (an empty root tightens `dir` only).
// Returns false when the folder cannot be created.
bool makePrivateDir(const QString &dir, const QString &root = QString());
// Makes a file 0600; a symbolic link or a missing file is left alone.
void makePrivateFile(const QString &path);
// Makes every regular file directly inside `dir` 0600 (symbolic links are left alone).
void makeFilesPrivate(const QString &dir);
// Creates an empty file with mode 0600 when none exists, so that writers that keep a
// file's mode (QSaveFile, SQLite) never create it readable by others.
void createPrivateFile(const QString &path);
} // namespace FilePrivacy
