#pragma once
// Browser profiles for the privacy tests: databases in the layouts the browsers write, built with
// the SQLite library, and small readers of what is left in them afterwards.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sorvanto::testsupport::privacy {

// The description of what `work` throws, or "(no failure)".
std::string failureText(const std::function<void()>& work);

// Runs fixed fixture SQL on a database (created when missing). Throws on any error.
void execute(const std::string& database, const std::string& sql);
// The integer of the first column of the first row of a query.
std::int64_t count(const std::string& database, const std::string& query);
// The first column of every row of a query, as text.
std::vector<std::string> texts(const std::string& database, const std::string& query);
// What the sqlite3 program answers to "PRAGMA integrity_check;" (its output, trimmed).
std::string integrityCheck(const std::string& database);

// A Chromium "History": two browsed pages with visits and search terms, one download with its
// URL chain, segments and annotations, and a "meta" table that must survive.
void chromiumHistory(const std::string& path);
// A Chromium "Web Data": three autofill values and a "keywords" table that must survive.
void chromiumWebData(const std::string& path);
// A Firefox "places.sqlite" with the current layout: place 1 browsed, place 2 browsed and
// bookmarked, place 3 a download (visit type 7 and download annotations), place 4 only behind a
// keyword, input history and page metadata. `withAnnotations` false leaves the two annotation
// tables out.
void firefoxPlaces(const std::string& path, bool withAnnotations = true);
// A Firefox "formhistory.sqlite": two search-bar entries and one e-mail field entry.
void firefoxFormHistory(const std::string& path);
// A Firefox "logins.json": two website logins, one "chrome://" login and both breach lists.
std::string firefoxLogins();
// A Firefox "downloads.json": one finished download, one paused, one failed.
std::string firefoxDownloads();

}  // namespace sorvanto::testsupport::privacy
