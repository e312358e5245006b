#pragma once
// Lets connectors show compressed streams: installs the connector conversion factory of the
// stream framework with conversion chains to each format's PCM equivalent. Programs call it once
// at start (a registration by static initialiser would be dropped from a static library).
void RegisterConnectorConversions();
