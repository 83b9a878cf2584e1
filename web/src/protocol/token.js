// Login tokens as the page sees them: the claims of the middle part, read
// only to show the user and to know until when the token counts; the device
// checks the signature.

// The claims of a token, or null when it does not read.
export function tokenClaims(token) {
  const body = String(token ?? '').split('.')[1];
  if (!body) return null;
  try {
    const claims = JSON.parse(atob(body.replace(/-/g, '+').replace(/_/g, '/')));
    return claims && typeof claims === 'object' ? claims : null;
  } catch {
    return null;
  }
}

// The token counts until its "exp" (seconds since the epoch).
export function tokenLive(token, nowMs = Date.now()) {
  const claims = tokenClaims(token);
  return !!claims && typeof claims.exp === 'number' && claims.exp * 1000 > nowMs;
}
