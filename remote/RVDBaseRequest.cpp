/*
 * Constructors of the requests sent to a remote client program: each stores its arguments under
 * the family's keys through the keyed base's setters, while records that name a client get the id
 * from ZORRVDRequest's constructor first.
 */
#include "remote/RVDBaseRequest.h"

#include "platform/Trace.h"

[[maybe_unused]] static RAS1_Unit RAS1_unit{"ZORCRVDR"};

ZORCreateRVDClientRequest::ZORCreateRVDClientRequest(const char* text1, const char* version, const char* text3,
                                                     int number, const char* text5, const char* exceptionClass,
                                                     const char* text7) {
  setText(ZORRVDKey::Text1, text1);
  setText(ZORRVDKey::Version, version);
  setText(ZORRVDKey::Text3, text3);
  setNumber(ZORRVDKey::Number, number);
  setText(ZORRVDKey::Text5, text5);
  setText(ZORRVDKey::ExceptionClass, exceptionClass);
  setText(ZORRVDKey::Text7, text7);
}

ZORSetRVDDelimeter::ZORSetRVDDelimeter(int clientId, char delimiter) : ZORRVDRequest(clientId) {
  // The delimiter travels as a one-character text under a string key; a '\0' delimiter yields an
  // empty text.
  const char text[2] = {delimiter, '\0'};
  setText(ZORRVDKey::Delimiter, text);
}

ZORGetRVDSamples::ZORGetRVDSamples(int clientId, const char* methodName, int parameterCount,
                                   const char* resourceName)
    : ZORRVDRequest(clientId) {
  setText(ZORRVDKey::MethodName, methodName);
  setNumber(ZORRVDKey::ParameterCount, parameterCount);
  setText(ZORRVDKey::ResourceName, resourceName);
}

// Built without a client id: the token set here is the one RemoteJVM later compares with the
// client token in the started program's ping.
ZORInitiateRemoteRVDClientRequest::ZORInitiateRemoteRVDClientRequest(int port, int token) {
  setNumber(ZORRVDKey::Port, port);
  setNumber(ZORRVDKey::Token, token);
}
