/*
 * Lists the fixed files of an installation by component and resolves where each one is installed.
 * Whether a file takes part in an update is decided by its first entry in the list. An entry
 * flagged OnlyWhenInstalled takes part only when a file of that name already exists in the program
 * folder. Both the size queries and the selection of files to install walk this list, so its order
 * is also the order in which each component's files are handled.
 */
#include "catalogue/requiredfiles.h"

#include "environment/lowlevel.h"
#include "platform/executable.h"

QString InstalledPath(const RequiredFile& file) {
    return JoinPath(JoinPath(GetProgramFolder(), file.Subfolder), file.FileName);
}

void BuildRequiredFiles(RequiredFileList& files) {
    // The order matters: IsFileIncluded stops at the first entry with a given name, and each
    // component's files are handled in this order. The last field marks files that are updated
    // only where they are already installed; all other files take part every time.
    files = {
        {Component::Velmora, VelmoraExecutableName, "", true},
        {Component::Velmora, "BlokSites.dll", "", true},
        {Component::Velmora, "BlokTrade.dll", "", false},
        {Component::Velmora, "FoglioStileAssoSoftware.xsl", "", false},
        {Component::Velmora, "BlokClients.dll", "", false},
        {Component::Velmora, "BlokCore.dll", "", false},
        {Component::Velmora, "BlokJobs.dll", "", false},
        {Component::Velmora, "BlokStock.dll", "", false},
        {Component::Velmora, "BlokBroker.dll", "", false},
        {Component::Velmora, "BlokPrint.dll", "", false},
        {Component::Velmora, "BlokPlanner.dll", "", false},
        {Component::Dbexpress, "dbexpida41.dll", "", false},
        {Component::Firebird, "fbclient.dll", "", false},
        {Component::Firebird, "firebird.conf", "", true},
        {Component::Firebird, "firebird.msg", "", false},
        {Component::Firebird, "gbak.exe", "", true},
        {Component::Firebird, "gfix.exe", "", true},
        {Component::Firebird, "icudt63l.dat", "", false},
        {Component::Firebird, "icudt63.dll", "", false},
        {Component::Firebird, "icuin63.dll", "", false},
        {Component::Firebird, "icuuc63.dll", "", false},
        {Component::Firebird, "isql.exe", "", true},
        {Component::Firebird, "msvcp140.dll", "", false},
        {Component::Firebird, "vcruntime140.dll", "", false},
        {Component::Firebird, "zlib1.dll", "", false},
        {Component::Firebird, "fbintl.conf", "intl", true},
        {Component::Firebird, "fbintl.dll", "intl", true},
        {Component::Firebird, "engine13.dll", "plugins", true},
        {Component::Archiver, "7za.exe", "", false},
        {Component::Mappe, "atlas.html", "", false},
        {Component::Mappe, "WebView2Loader.dll", "", false},
        {Component::Orvanto, "borlndmm.dll", "", false},
        {Component::Orvanto, "cc32c280.dll", "", false},
        {Component::Orvanto, "cc32c280mt.dll", "", false},
        {Component::Orvanto, "libeay32.dll", "", false},
        {Component::Orvanto, "midas.dll", "", false},
        {Component::Orvanto, "openssl.exe", "", false},
        {Component::Orvanto, "ssleay32.dll", "", false},
        {Component::Orvanto, UpdaterExecutableName, "", false},
    };
}

bool IsFileIncluded(const RequiredFileList& files, const QString& fileName) {
    for (const RequiredFile& file : files) {
        if (file.FileName == fileName)
            return !file.OnlyWhenInstalled || FileExists(JoinPath(GetProgramFolder(), fileName));
    }
    // A name with no entry never takes part.
    return false;
}
