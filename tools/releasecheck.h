#pragma once

#include <QString>
#include <QStringList>

// What the maker asked to publish, as read from the command line.
struct PublishRequest {
    QString ReleaseFolder;
    QString ServerFolder;
    // "COMPONENT=VERSION" as given.
    QStringList Versions;
    QStringList PreviousReleases;
    QString SecretKey;
    // The public key (a minisign .pub file or its base64 line) that the catalogue announces as
    // the next signing key; empty for none.
    QString NextKey;
    // Days the signature stays valid; 0: it never expires.
    int ValidDays = 0;
    // Publish even what would fail every installation (CheckAgainstLive, CheckSigningKey).
    bool Force = false;
    // Build and check aside, switch nothing.
    bool DryRun = false;
};

// The components a release may publish, as the catalogue names them.
QStringList KnownComponents();

// Every problem of the request that would publish a release installations cannot use, one line
// each naming the item: a version that is not "COMPONENT=VERSION", an unknown component, a
// version the updater cannot compare, no version at all, a schema step without its scripts (every
// step after the one the live catalogue offers), a file of a published component missing from
// the release, a previous release or a key file that does not exist. Empty when it can go ahead.
QStringList CheckRequest(const PublishRequest& request);

// What would make every installation that takes the release fail, compared with the live release
// of the server folder, one line each: an unsigned release over a signed one (installations that
// hold a key refuse it), a component's version lower than the live one, an updater whose
// "--version" does not tell the version announced for it (installations refuse it and put the
// whole update back). The maker may publish it all the same with --force.
QStringList CheckAgainstLive(const PublishRequest& request);

// The same for the key that made the new catalogue's signature: a key other than the live
// catalogue's, unless the live catalogue announced it as the next one (installations that took
// that catalogue trust it). Empty when it may go ahead, or when the live catalogue is not signed.
QString CheckSigningKey(const QString& serverFolder, const QString& signatureFile);

// The schema step that the catalogue in the server folder offers, or -1 when none.
long long PublishedSchemaStep(const QString& serverFolder);
