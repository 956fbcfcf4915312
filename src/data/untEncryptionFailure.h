// Why a connection attempt failed, when encryption is the reason: a certificate
// that is not trusted, one made out to another host, a server that requires
// encryption the settings turned off, or one that offers none when it was asked
// for. Each cause names the setting that changes it.
#pragma once

#include "untConnectionString.h"
#include "untEncryption.h"
#include "untTlsProbe.h"

#include <optional>

class TDataError;

// The look at the server's encryption that can tell why AError happened, or none
// when the error does not come from setting up encryption or the look cannot be
// taken (a strict connection, a named instance without a port).
std::optional<TTlsProbeRequest> EncryptionProbeFor(const TDataError& AError, const TEncryption& AEncryption,
                                                   const TOdbcDriver& ADriver, const TDataSource& ASource);

// The cause of AError told with the setting that changes it, from the driver's
// error, the settings, and what a look at the server found (TKind::Unknown when
// none was taken); empty when encryption does not explain the failure.
QString EncryptionFailureCause(const TDataError& AError, const TEncryption& AEncryption, const TOdbcDriver& ADriver,
                               const TDataSource& ASource, const TTlsFinding& AFinding);
