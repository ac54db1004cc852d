#pragma once

#include "Service/WindowsService.h"

// Installs or removes each service of the list, in list order; a list of more than 32
// services is left alone.
void installAllServices(const ServiceList& services);
void removeAllServices(const ServiceList& services);

// Registers one service with the service control manager, this program in double quotes
// as its command, and prints the outcome on standard output.
void installService(const wchar_t* serviceName, const wchar_t* displayName, platform::DWORD startType,
                    const wchar_t* dependencies, const wchar_t* accountName, const wchar_t* password);

// Stops the service if it runs, deletes its registration and prints the outcome on
// standard output.
void removeService(const wchar_t* serviceName);
