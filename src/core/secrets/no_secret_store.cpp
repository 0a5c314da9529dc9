// A build without a platform secret store: secrets stay enciphered in the settings.
#include "secrets/secret_store.h"

std::unique_ptr<SecretStore> createPlatformSecretStore()
{
    return nullptr;
}
