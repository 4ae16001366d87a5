// The accounts, folders and blacklist in PostgreSQL (see postgres_contents.h).
#include "store/postgres_contents.h"

#include <algorithm>
#include <set>

#include "store/postgres_connection.h"

namespace vemo::pg {
namespace {

// Every parameter travels as text, and the SQL casts it back to integer or bigint.
std::string number(std::int64_t value) {
  return std::to_string(value);
}

// Always returns false, so callers can write `return fail(...)` or `run(...) || fail(...)`. A
// connection that is no longer ok marks the failure as lost and puts the connection's message in
// place of the statement's, unless that message is empty.
bool fail(Connection& connection, WriteFailure& failure, std::string detail) {
  failure.detail = std::move(detail);
  failure.lost = !connection.ok();
  if (failure.lost) {
    failure.detail = connection.error().empty() ? failure.detail : connection.error();
  }
  return false;
}

bool run(Connection& connection, const std::string& sql, const std::vector<Param>& params,
         WriteFailure& failure) {
  std::string error;
  // fail() runs only when the statement failed.
  return connection.run(sql, params, error) || fail(connection, failure, error);
}

// Takes the next revision: also serialises every writer of definitions across servers.
bool nextRevision(Connection& connection, std::int64_t& revision, WriteFailure& failure) {
  // The new value is the revision for every row this write touches: a counter at 41 gives 42.
  // Because the row stays locked until the transaction ends, a rollback returns the counter to 41.
  const Result next = connection.exec(
      "UPDATE vemo_revisions SET revision = revision + 1 WHERE what = 'contents' "
      "RETURNING revision");
  // A missing 'contents' row gives zero rows, which is treated as a failure.
  if (!next.ok() || next.rows() != 1) {
    return fail(connection, failure, next.error());
  }
  revision = next.integer(0, 0);
  return true;
}

bool insertFolders(Connection& connection, const Account& account, WriteFailure& failure) {
  // The position i keeps the folders in order for readContents, which sorts by account and
  // position; the first failing insert stops the loop and leaves the caller's transaction to roll
  // back.
  for (std::size_t i = 0; i < account.directories.size(); ++i) {
    if (!run(connection,
             "INSERT INTO vemo_folders (account, position, path, permissions, quota_bytes, "
             "quota_files) VALUES ($1, $2::integer, $3, $4::integer, $5::bigint, $6::bigint)",
             {account.name, number(static_cast<std::int64_t>(i)), account.directories[i].path,
              number(account.directories[i].permissions),
              number(static_cast<std::int64_t>(account.directories[i].quotaBytes)),
              number(static_cast<std::int64_t>(account.directories[i].quotaFiles))},
             failure)) {
      return false;
    }
  }
  return true;
}

std::vector<Param> definition(const Account& account, std::int64_t revision) {
  // These are parameters $1 to $9 of both the UPDATE and the INSERT below, with the revision as
  // $9; callers append $10 onward. Totals, position and address rules are not part of it.
  return {account.name,
          account.password,
          number(account.ratio),
          number(account.maxLogins),
          number(account.maxLoginsPerIp),
          number(account.timeoutSeconds),
          number(account.maxUploadKBps),
          number(account.maxDownloadKBps),
          number(revision)};
}

// The address rules, written apart from the rest of the definition (a later column).
bool writeAddressRules(Connection& connection, const Account& account, WriteFailure& failure) {
  // Runs after the account's row has been inserted or updated, matching that row by name.
  return run(connection,
             "UPDATE vemo_accounts SET allowed_addresses = $2, denied_addresses = $3 "
             "WHERE name = $1",
             {account.name, account.allowedAddresses, account.deniedAddresses}, failure);
}

bool writeBlacklist(Connection& connection, const std::vector<std::string>& bans,
                    WriteFailure& failure) {
  // The whole list is deleted and inserted again with positions 0, 1, 2…, so its order survives a
  // read.
  if (!run(connection, "DELETE FROM vemo_blacklist", {}, failure)) {
    return false;
  }
  for (std::size_t i = 0; i < bans.size(); ++i) {
    if (!run(connection, "INSERT INTO vemo_blacklist (position, address) VALUES ($1::integer, $2)",
             {number(static_cast<std::int64_t>(i)), bans[i]}, failure)) {
      return false;
    }
  }
  return true;
}

bool notifyContents(Connection& connection, const std::string& node, WriteFailure& failure) {
  // The node name is the payload, so each receiver can tell which server made the change.
  // PostgreSQL delivers the notification only when the transaction commits.
  return run(connection, "SELECT pg_notify($1, $2)", {kContentsChannel, node}, failure);
}

}  // namespace

bool sameDefinition(const Account& a, const Account& b) {
  // Totals are left out, so traffic alone never makes an account count as changed, and a picture
  // row with zero totals still matches an account that has some.
  return a.name == b.name && a.password == b.password && a.directories == b.directories &&
         a.ratio == b.ratio && a.maxLogins == b.maxLogins && a.maxLoginsPerIp == b.maxLoginsPerIp &&
         a.timeoutSeconds == b.timeoutSeconds && a.maxUploadKBps == b.maxUploadKBps &&
         a.maxDownloadKBps == b.maxDownloadKBps && a.allowedAddresses == b.allowedAddresses &&
         a.deniedAddresses == b.deniedAddresses;
}

bool readContents(Connection& connection, StoreContents& contents, StoredPicture& picture,
                  WriteFailure& failure) {
  // The isolation level must be set before the first query; REPEATABLE READ then makes the four
  // SELECTs below see one snapshot.
  Transaction transaction(connection);
  if (!transaction.begun() ||
      !run(connection, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY", {}, failure)) {
    // When BEGIN failed, run() was never called and failure.detail is empty, so the connection's
    // message is used.
    return fail(connection, failure, failure.detail.empty() ? connection.error() : failure.detail);
  }
  const Result accounts = connection.exec(
      "SELECT name, password, ratio, max_logins, max_logins_per_ip, timeout_seconds, "
      "max_upload_kbps, max_download_kbps, downloaded, uploaded, revision, "
      "allowed_addresses, denied_addresses "
      "FROM vemo_accounts ORDER BY position, name");
  const Result folders = connection.exec(
      "SELECT account, path, permissions, quota_bytes, quota_files FROM vemo_folders "
      "ORDER BY account, position");
  const Result bans = connection.exec("SELECT address FROM vemo_blacklist ORDER BY position");
  const Result revisions = connection.exec("SELECT what, revision FROM vemo_revisions");
  // All four answers are checked before `contents` and `picture` are cleared, so a failing SELECT
  // leaves both as they were.
  for (const Result* result : {&accounts, &folders, &bans, &revisions}) {
    if (!result->ok()) {
      return fail(connection, failure, result->error());
    }
  }
  contents = StoreContents{};
  picture = StoredPicture{};
  // Folders are grouped by account name; folders of a name with no account row are never used.
  std::map<std::string, std::vector<AccountDirectory>> folderLists;
  for (int row = 0; row < folders.rows(); ++row) {
    AccountDirectory directory{folders.text(row, 1),
                               static_cast<std::uint32_t>(folders.integer(row, 2))};
    // Negative stored quotas are read as 0.
    directory.quotaBytes =
        static_cast<std::uint64_t>(std::max<std::int64_t>(folders.integer(row, 3), 0));
    directory.quotaFiles =
        static_cast<std::uint64_t>(std::max<std::int64_t>(folders.integer(row, 4), 0));
    folderLists[folders.text(row, 0)].push_back(std::move(directory));
  }
  for (int row = 0; row < accounts.rows(); ++row) {
    Account account(accounts.text(row, 0));
    account.password = accounts.text(row, 1);
    account.ratio = static_cast<std::int32_t>(accounts.integer(row, 2));
    account.maxLogins = static_cast<std::int32_t>(accounts.integer(row, 3));
    account.maxLoginsPerIp = static_cast<std::int32_t>(accounts.integer(row, 4));
    account.timeoutSeconds = static_cast<std::int32_t>(accounts.integer(row, 5));
    account.maxUploadKBps = static_cast<std::int32_t>(accounts.integer(row, 6));
    account.maxDownloadKBps = static_cast<std::int32_t>(accounts.integer(row, 7));
    // operator[] gives an empty list to an account without folders.
    account.directories = std::move(folderLists[account.name]);
    account.setBytesDownloaded(static_cast<std::uint64_t>(accounts.integer(row, 8)));
    account.setBytesUploaded(static_cast<std::uint64_t>(accounts.integer(row, 9)));
    account.allowedAddresses = accounts.text(row, 11);
    account.deniedAddresses = accounts.text(row, 12);
    // The picture keeps each row's revision for the conditional writes of writeChanges, and here
    // it also keeps the totals just read.
    picture.accounts[account.name] = StoredPicture::Row{account, accounts.integer(row, 10)};
    contents.accounts.push_back(std::move(account));
  }
  for (int row = 0; row < bans.rows(); ++row) {
    contents.bans.push_back(bans.text(row, 0));
  }
  picture.blacklist = contents.bans;
  for (int row = 0; row < revisions.rows(); ++row) {
    (revisions.text(row, 0) == "blacklist" ? picture.blacklistRevision : picture.contentsRevision) =
        revisions.integer(row, 1);
  }
  std::string error;
  return transaction.commit(error) || fail(connection, failure, error);
}

// The write is conditional: `picture` is what this server last read or wrote, and each delete or
// update of an account, and the blacklist claim, matches only when the row's revision is still the
// one in it. Any mismatch gives up the whole write, and the Transaction destructor rolls it back.
// `picture` is replaced only after a successful commit.
bool writeChanges(Connection& connection, const std::string& node, StoredPicture& picture,
                  const std::vector<Account>& accounts, const std::vector<std::string>& bans,
                  WriteFailure& failure) {
  // Duplicate names are refused before any SQL runs; the connection is fine, so the failure is not
  // marked lost.
  std::set<std::string> names;
  for (const Account& account : accounts) {
    if (!names.insert(account.name).second) {
      failure = WriteFailure{"two accounts are named \"" + account.name + "\"", false};
      return false;
    }
  }
  StoredPicture after = picture;
  Transaction transaction(connection);
  std::int64_t revision = 0;
  if (!transaction.begun()) {
    return fail(connection, failure, connection.error());
  }
  if (!nextRevision(connection, revision, failure)) {
    return false;
  }
  const auto changedElsewhere = [&](const std::string& what) {
    failure = WriteFailure{what +
                               " was changed by another server since this one read it; "
                               "nothing was written (the change arrives within a second: "
                               "make yours again on top of it)",
                           false};
    return false;
  };
  bool changed = false;
  // Accounts in the picture that are missing from the new list are deleted only if they are
  // unchanged: with "bob" at revision 7 in the picture and at 9 in the table, the DELETE matches
  // no row and the write is refused. A row another server has already deleted is refused the same
  // way.
  for (const auto& [name, row] : picture.accounts) {
    if (names.count(name) != 0) {
      continue;
    }
    const Result removed =
        connection.exec("DELETE FROM vemo_accounts WHERE name = $1 AND revision = $2::bigint",
                        {name, number(row.revision)});
    if (!removed.ok()) {
      return fail(connection, failure, removed.error());
    }
    if (removed.affected() != 1) {
      return changedElsewhere("the account \"" + name + "\"");
    }
    after.accounts.erase(name);
    changed = true;
  }
  for (const Account& account : accounts) {
    const auto known = picture.accounts.find(account.name);
    // An unchanged definition is not written, so its row keeps its old revision.
    if (known != picture.accounts.end() && sameDefinition(known->second.account, account)) {
      continue;
    }
    std::vector<Param> params = definition(account, revision);
    Result written;
    if (known != picture.accounts.end()) {
      // $10 is the revision this server knows; position and totals stay as they are.
      params.push_back(number(known->second.revision));
      written = connection.exec(
          "UPDATE vemo_accounts SET password = $2, ratio = $3::integer, max_logins = $4::integer, "
          "max_logins_per_ip = $5::integer, timeout_seconds = $6::integer, "
          "max_upload_kbps = $7::integer, max_download_kbps = $8::integer, revision = $9::bigint "
          "WHERE name = $1 AND revision = $10::bigint",
          params);
    } else {
      // A new account goes to the end: one more than the largest position, or 1 in an empty table.
      // If another server has created the same name meanwhile, ON CONFLICT gives zero rows and the
      // write is refused.
      written = connection.exec(
          "INSERT INTO vemo_accounts (name, password, ratio, max_logins, max_logins_per_ip, "
          "timeout_seconds, max_upload_kbps, max_download_kbps, revision, position) "
          "SELECT $1, $2, $3::integer, $4::integer, $5::integer, $6::integer, $7::integer, "
          "$8::integer, $9::bigint, coalesce(max(position), 0) + 1 FROM vemo_accounts "
          "ON CONFLICT (name) DO NOTHING",
          params);
    }
    if (!written.ok()) {
      return fail(connection, failure, written.error());
    }
    if (written.affected() != 1) {
      return changedElsewhere("the account \"" + account.name + "\"");
    }
    // Folders are replaced as a whole, then the address rules are written onto the new row.
    if (!run(connection, "DELETE FROM vemo_folders WHERE account = $1", {account.name}, failure) ||
        !insertFolders(connection, account, failure) ||
        !writeAddressRules(connection, account, failure)) {
      return false;
    }
    Account stored = account;
    stored.setBytesDownloaded(0);
    stored.setBytesUploaded(0);
    // The picture row carries the new revision and zero totals.
    after.accounts[account.name] = StoredPicture::Row{stored, revision};
    changed = true;
  }
  if (bans != picture.blacklist) {
    // The blacklist is compared as an ordered list, so a reordering alone counts as a change. Its
    // revision row is claimed only if it still holds the revision in the picture.
    const Result claimed = connection.exec(
        "UPDATE vemo_revisions SET revision = $1::bigint "
        "WHERE what = 'blacklist' AND revision = $2::bigint",
        {number(revision), number(picture.blacklistRevision)});
    if (!claimed.ok()) {
      return fail(connection, failure, claimed.error());
    }
    if (claimed.affected() != 1) {
      return changedElsewhere("the blacklist");
    }
    if (!writeBlacklist(connection, bans, failure)) {
      return false;
    }
    after.blacklist = bans;
    after.blacklistRevision = revision;
    changed = true;
  }
  if (!changed) {
    // No commit and no notification; the destructor's rollback also undoes nextRevision's
    // increment.
    return true;  // the transaction rolls the revision back
  }
  after.contentsRevision = revision;
  std::string error;
  // The notification is queued before the commit, so it goes out only with committed data. If it
  // fails, run() has already filled `failure` and `error` stays empty.
  if (!notifyContents(connection, node, failure) || !transaction.commit(error)) {
    return error.empty() ? false : fail(connection, failure, error);
  }
  picture = std::move(after);
  return true;
}

bool writeAll(Connection& connection, const std::string& node, const StoreContents& contents,
              StoredPicture& picture, WriteFailure& failure) {
  // Duplicate names are refused before any SQL runs, as in writeChanges.
  std::set<std::string> names;
  for (const Account& account : contents.accounts) {
    if (!names.insert(account.name).second) {
      failure = WriteFailure{"two accounts are named \"" + account.name + "\"", false};
      return false;
    }
  }
  // Everything is replaced with no revision checks: every account row is deleted and rewritten,
  // and the blacklist revision is set without being claimed.
  Transaction transaction(connection);
  std::int64_t revision = 0;
  if (!transaction.begun()) {
    return fail(connection, failure, connection.error());
  }
  if (!nextRevision(connection, revision, failure) ||
      !run(connection, "DELETE FROM vemo_accounts", {}, failure)) {
    return false;
  }
  StoredPicture after;
  std::int64_t position = 0;
  for (const Account& account : contents.accounts) {
    std::vector<Param> params = definition(account, revision);
    // Positions run 1, 2, 3… in list order, so later inserts that take the largest position plus
    // one land after them.
    params.push_back(number(++position));
    // The totals are written as given, unlike writeChanges, which never writes totals.
    params.push_back(std::to_string(account.bytesDownloaded()));
    params.push_back(std::to_string(account.bytesUploaded()));
    if (!run(connection,
             "INSERT INTO vemo_accounts (name, password, ratio, max_logins, max_logins_per_ip, "
             "timeout_seconds, max_upload_kbps, max_download_kbps, revision, position, "
             "downloaded, uploaded) VALUES ($1, $2, $3::integer, $4::integer, $5::integer, "
             "$6::integer, $7::integer, $8::integer, $9::bigint, $10::bigint, $11::bigint, "
             "$12::bigint)",
             params, failure) ||
        !insertFolders(connection, account, failure) ||
        !writeAddressRules(connection, account, failure)) {
      return false;
    }
    Account stored = account;
    stored.setBytesDownloaded(0);
    stored.setBytesUploaded(0);
    // The picture is rebuilt from scratch, with every row at the new revision and zero totals.
    after.accounts[account.name] = StoredPicture::Row{stored, revision};
  }
  std::string error;
  if (!run(connection, "UPDATE vemo_revisions SET revision = $1::bigint WHERE what = 'blacklist'",
           {number(revision)}, failure) ||
      !writeBlacklist(connection, contents.bans, failure) ||
      !notifyContents(connection, node, failure) || !transaction.commit(error)) {
    return error.empty() ? false : fail(connection, failure, error);
  }
  after.blacklist = contents.bans;
  after.blacklistRevision = revision;
  after.contentsRevision = revision;
  picture = std::move(after);
  return true;
}

bool readTotals(Connection& connection,
                std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>& totals,
                WriteFailure& failure) {
  // Runs outside any transaction opened here, as a single statement.
  const Result result = connection.exec("SELECT name, downloaded, uploaded FROM vemo_accounts");
  if (!result.ok()) {
    return fail(connection, failure, result.error());
  }
  // The map is cleared only after a successful query, so a failure leaves it as it was; a row
  // ("ann", 100, 5) gives totals["ann"] = {100, 5}.
  totals.clear();
  for (int row = 0; row < result.rows(); ++row) {
    totals[result.text(row, 0)] = {static_cast<std::uint64_t>(result.integer(row, 1)),
                                   static_cast<std::uint64_t>(result.integer(row, 2))};
  }
  return true;
}

}  // namespace vemo::pg
