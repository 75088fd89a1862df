#pragma once

#include <QString>

// The base64 line of a public key given as the line itself or as a minisign .pub file.
QString PublicKeyLine(const QString& given);

// A warning when others than its owner may read the secret key file (its mode gives the group or
// everybody any right); empty otherwise.
QString SecretKeyExposure(const QString& secretKeyFile);
