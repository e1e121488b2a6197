// What a failure says: a command fails with its text; anything else thrown is shown as best
// it can be.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error !== null && typeof error === 'object' && 'message' in error) return String(error.message);
  return String(error);
}
