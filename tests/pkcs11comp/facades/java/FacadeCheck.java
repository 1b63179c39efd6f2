import com.mero.ZovaPkcs11AtxApplet;

/**
 * Calls the component's natives from a JVM. Arguments: the library's absolute path, a PFX
 * file and its password. Prints each failed check and exits with 1 if there was one.
 */
public class FacadeCheck {
  private static int failures = 0;

  private static void check(String what, Object expected, Object actual) {
    boolean same = expected == null ? actual == null : expected.equals(actual);
    if (!same) {
      failures++;
      System.out.println("FAILED " + what + ": expected <" + expected + "> but was <" + actual + ">");
    }
  }

  public static void main(String[] args) {
    System.load(args[0]);
    String pfx = args[1];
    String password = args[2];
    ZovaPkcs11AtxApplet component = new ZovaPkcs11AtxApplet();

    check("version", "4.2.3.30", component.GetVersion());
    check("signature before any signing", null, component.GetPKCS7Data());

    component.SetTokenType(1);
    check("login with a missing PFX file", 32868, component.Login("", "/nonexistent.pfx"));
    check("login with a null PIN", -1, component.Login(null, pfx));
    check("login with a null path", -1, component.Login(password, null));
    check("last error after the null arguments", 32868, component.GetErrorCode());
    check("null data", -1, component.Hash(null, 0));
    check("null key", -1, component.SymEncrypt(null, "data"));

    check("PFX login", 0, component.Login(password, pfx));
    check("select", 0, component.SelectCert(1));
    check("subject", "C=TW,O=\u6e2c\u8a66\u516c\u53f8,CN=\u738b\u5c0f\u660e",
        component.GetSelectedCertSubject());
    check("sign", 0, component.SignPKCS7("\u7c3d\u7f72 text"));
    String signature = component.GetPKCS7Data();
    check("signature present", true, signature != null && signature.length() > 100);
    check("verify", 0, component.VerifyPKCS7(signature));
    check("signer's certificate", component.GetSelectedCertB64(), component.GetVerifiedCertB64());
    check("logout", 0, component.Logout());

    System.exit(failures == 0 ? 0 : 1);
  }
}
