import { open } from "./nuvarel.js";

export async function logIn(pin: string): Promise<void> {
  const token = await open("ZovaPkcs11ATX.dll");
  await token.Login(pin); // PFX mode's file must be named, null in token mode
}
